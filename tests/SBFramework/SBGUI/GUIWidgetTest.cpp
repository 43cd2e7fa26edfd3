// The widget base without drawing: placement by anchor terms (the worked
// examples), the clip rules of hit tests, and the tree operations.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "support/TestSupport.h"

namespace {

// One placement example: the terms go in as listed, and the four edges are the expected rectangle
// in view units with y pointing up, so top is never below bottom. The name becomes part of the
// test's name, so it must be unique in the list and hold only letters, digits and underscores.
struct LayoutCase {
  const char* name;
  std::vector<AnchorTerm> terms;
  float left, top, right, bottom;
};

// A square 200 x 200 pixel view at 96 pixels per inch: the root area is
// {-1, 1, 1, -1} and one pixel is 0.01 units.
LayoutContext Square96() {
  LayoutContext ctx;
  ctx.halfHeight = 1.0f;
  ctx.aspect = 1.0f;
  ctx.widthPixels = 200;
  ctx.heightPixels = 200;
  // 72 points per inch over 96 pixels per inch, so 36 pt are 48 pixels.
  ctx.pointsPerPixelX = 0.75f;
  ctx.pointsPerPixelY = 0.75f;
  return ctx;
}

class AnchorLayout : public ::testing::TestWithParam<LayoutCase> {};

// Lays out a lone widget, so the terms are measured against the whole view.
TEST_P(AnchorLayout, PlacesTheEdges) {
  const LayoutCase& c = GetParam();
  GUIWidget widget;
  for (const AnchorTerm& term : c.terms) widget.AddAnchor(term.kind, term.unit, term.value);
  widget.Layout(Square96(), 0.0f, false);
  const Rect rect = widget.GetRect();
  // Compared with a tolerance, since values such as 0.1 are not exact in float.
  EXPECT_NEAR(rect.left, c.left, 1e-5f);
  EXPECT_NEAR(rect.top, c.top, 1e-5f);
  EXPECT_NEAR(rect.right, c.right, 1e-5f);
  EXPECT_NEAR(rect.bottom, c.bottom, 1e-5f);
}

using K = AnchorTerm::Kind;
using U = AnchorTerm::Unit;

// Offsets run inward from the named edge, and REL is a percentage of the parent's extent on that
// axis: TOP at 10 is 0.2 of 2 units, so 0.8. The C kinds place the centre instead: CRIGHT 0.5 with
// width 0.4 spans 0.3 to 0.7. An axis without terms collapses to its middle, 0, while a width
// alone starts at the left edge. CONST_ASPECT is width over height, whatever its unit, and fills
// in the missing side: width 1 at ratio 2 gives height 0.5. A width derived this way without
// horizontal terms starts at the middle.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorLayout,
    ::testing::Values(
        // 72 pt at 0.75 points per pixel are 96 pixels, 0.96 units.
        LayoutCase{"Points96Dpi",
                   {{K::LEFT, U::ABS, 0.1f},
                    {K::RIGHT, U::ABS, 0.1f},
                    {K::TOP, U::REL, 10.0f},
                    {K::HEIGHT, U::PT, 72.0f}},
                   -0.9f,
                   0.8f,
                   0.9f,
                   -0.16f},
        LayoutCase{"WidthRelAlone", {{K::WIDTH, U::REL, 50.0f}}, -1.0f, 0.0f, 0.0f, 0.0f},
        LayoutCase{"WidthPointsFromRight",
                   {{K::RIGHT, U::ABS, 0.0f}, {K::WIDTH, U::PT, 36.0f}},
                   0.52f,
                   0.0f,
                   1.0f,
                   0.0f},
        LayoutCase{"ConstAspectFromWidth",
                   {{K::LEFT, U::ABS, 0.0f},
                    {K::RIGHT, U::ABS, 0.0f},
                    {K::TOP, U::ABS, 0.2f},
                    {K::CONST_ASPECT, U::ABS, 2.0f}},
                   -1.0f,
                   0.8f,
                   1.0f,
                   -0.2f},
        LayoutCase{
            "ConstAspectFromBottom",
            {{K::BOTTOM, U::ABS, 0.0f}, {K::WIDTH, U::ABS, 1.0f}, {K::CONST_ASPECT, U::REL, 2.0f}},
            -1.0f,
            -0.5f,
            0.0f,
            -1.0f},
        LayoutCase{
            "ConstAspectFromHeightWithoutHorizontalTerms",
            {{K::TOP, U::ABS, 0.0f}, {K::HEIGHT, U::ABS, 0.5f}, {K::CONST_ASPECT, U::ABS, 2.0f}},
            0.0f,
            1.0f,
            1.0f,
            0.5f},
        LayoutCase{"ConstAspectFromHeightAndLeft",
                   {{K::LEFT, U::ABS, 0.5f},
                    {K::TOP, U::ABS, 0.0f},
                    {K::BOTTOM, U::ABS, 1.5f},
                    {K::CONST_ASPECT, U::ABS, 0.5f}},
                   -0.5f,
                   1.0f,
                   -0.25f,
                   0.5f},
        LayoutCase{"CleftCentres",
                   {{K::CLEFT, U::REL, 50.0f},
                    {K::WIDTH, U::ABS, 0.2f},
                    {K::TOP, U::ABS, 0.0f},
                    {K::HEIGHT, U::ABS, 0.4f}},
                   -0.1f,
                   1.0f,
                   0.1f,
                   0.6f},
        LayoutCase{"CrightAndCbottom",
                   {{K::WIDTH, U::ABS, 0.4f},
                    {K::HEIGHT, U::ABS, 0.2f},
                    {K::CRIGHT, U::ABS, 0.5f},
                    {K::CBOTTOM, U::REL, 25.0f}},
                   0.3f,
                   -0.4f,
                   0.7f,
                   -0.6f},
        LayoutCase{"Ctop",
                   {{K::WIDTH, U::ABS, 0.4f}, {K::HEIGHT, U::ABS, 0.2f}, {K::CTOP, U::ABS, 0.5f}},
                   -1.0f,
                   0.6f,
                   -0.6f,
                   0.4f},
        LayoutCase{"LaterTermWins",
                   {{K::LEFT, U::ABS, 0.1f}, {K::RIGHT, U::ABS, 0.0f}, {K::LEFT, U::ABS, 0.3f}},
                   -0.7f,
                   0.0f,
                   1.0f,
                   0.0f},
        LayoutCase{"KindZeroIgnored",
                   {{K::NONE, U::ABS, 0.7f},
                    {K::LEFT, U::ABS, 0.1f},
                    {K::RIGHT, U::ABS, 0.1f},
                    {K::NONE, U::REL, 30.0f}},
                   -0.9f,
                   0.0f,
                   0.9f,
                   0.0f},
        LayoutCase{"WidthIgnoredWithBothEdges",
                   {{K::LEFT, U::ABS, 0.0f}, {K::RIGHT, U::ABS, 0.0f}, {K::WIDTH, U::ABS, 0.1f}},
                   -1.0f,
                   0.0f,
                   1.0f,
                   0.0f}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The part before the dot picks the kind and is case-sensitive; the part after it picks the unit.
// An unknown or empty unit falls back to ABS, while an unknown kind or a missing dot gives NONE,
// which layout skips. The value is kept in every case, even for NONE.
TEST(AnchorTerms, AttributeNamesGiveKindAndUnit) {
  struct Case {
    const char* name;
    int kind, unit;
  } cases[] = {
      {"left.abs", K::LEFT, U::ABS},
      {"cleft.rel", K::CLEFT, U::REL},
      {"right.pt", K::RIGHT, U::PT},
      {"cright.abs", K::CRIGHT, U::ABS},
      {"top.rel", K::TOP, U::REL},
      {"ctop.pt", K::CTOP, U::PT},
      {"bottom.abs", K::BOTTOM, U::ABS},
      {"cbottom.rel", K::CBOTTOM, U::REL},
      {"height.pt", K::HEIGHT, U::PT},
      {"width.rel", K::WIDTH, U::REL},
      {"constAspect.abs", K::CONST_ASPECT, U::ABS},
      {"left.px", K::LEFT, U::ABS},
      {"left.", K::LEFT, U::ABS},
      {"LEFT.abs", K::NONE, U::ABS},
      {"middle.abs", K::NONE, U::ABS},
      {"left", K::NONE, U::ABS},
  };
  for (const Case& c : cases) {
    const AnchorTerm term = AnchorTerm::FromAttribute(c.name, 1.5f);
    EXPECT_EQ(term.kind, c.kind) << c.name;
    EXPECT_EQ(term.unit, c.unit) << c.name;
    EXPECT_EQ(term.value, 1.5f) << c.name;
  }
}

// Duplicate kinds stay in the list as separate terms, and SetAnchor edits the first of them in
// place. Since layout lets the later term of a kind win, changing the first of two LEFT terms does
// not move the edge that the second one sets.
TEST(AnchorTerms, SetAnchorChangesTheFirstTermOfItsKindOnly) {
  GUIWidget widget;
  widget.AddAnchor(K::LEFT, U::ABS, 0.1f);
  widget.AddAnchor(K::LEFT, U::ABS, 0.2f);
  widget.SetAnchor(K::LEFT, U::REL, 5.0f);
  widget.SetAnchor(K::TOP, U::REL, 5.0f);  // no top term: nothing
  ASSERT_EQ(widget.GetAnchors().size(), 2u);
  EXPECT_EQ(widget.GetAnchors()[0].unit, U::REL);
  EXPECT_EQ(widget.GetAnchors()[0].value, 5.0f);
  EXPECT_EQ(widget.GetAnchors()[1].value, 0.2f);
  widget.ClearAnchors();
  EXPECT_TRUE(widget.GetAnchors().empty());
}

// A child placed in its parent's rectangle, with the parent's clip.
TEST(WidgetTree, ChildrenAreLaidOutInTheParentRectangle) {
  // The root covers the left half of the view, x from -1 to 0, so the child's horizontal
  // percentages are taken from a width of 1 and not 2: its centre is at -1 + 0.5 = -0.5 and its
  // width is 0.5, which gives -0.75 to -0.25.
  GUIWidget root;
  root.AddAnchor(K::LEFT, U::ABS, 0.0f);
  root.AddAnchor(K::RIGHT, U::REL, 50.0f);
  root.AddAnchor(K::TOP, U::ABS, 0.0f);
  root.AddAnchor(K::BOTTOM, U::ABS, 0.0f);
  // AddChild hands the child over to the parent, which deletes it, so there is no delete here.
  auto* child = new GUIWidget();
  child->AddAnchor(K::CLEFT, U::REL, 50.0f);
  child->AddAnchor(K::WIDTH, U::REL, 50.0f);
  child->AddAnchor(K::TOP, U::ABS, 0.5f);
  child->AddAnchor(K::HEIGHT, U::ABS, 0.5f);
  root.AddChild(child);
  EXPECT_FALSE(child->IsRoot());
  root.Layout(Square96(), 0.25f, true);
  EXPECT_NEAR(child->GetRect().left, -0.75f, 1e-6f);
  EXPECT_NEAR(child->GetRect().right, -0.25f, 1e-6f);
  EXPECT_NEAR(child->GetRect().top, 0.5f, 1e-6f);
  EXPECT_NEAR(child->GetClipRect().right, 1.0f, 1e-6f);  // the root area
  // Half the width is 0.25 units, which at 100 pixels per unit is 25 pixels.
  EXPECT_NEAR(child->GetHalfSizePixels().x, 25.0f, 1e-3f);
  EXPECT_FLOAT_EQ(child->GetTime(), 0.25f);
  EXPECT_FLOAT_EQ(child->GetRenderProxy().GetTime(), 0.25f);
  // Left edge from the root's left, bottom edge from the root's top.
  EXPECT_NEAR(child->GetTextOrigin().x, 0.25f, 1e-6f);
  // The child's bottom is 0.5 - 0.5 = 0 and the root's top is 1, so the distance is 1.
  EXPECT_NEAR(child->GetTextOrigin().y, 1.0f, 1e-6f);
}

// A hit needs a point inside the rectangle, edges excluded, and inside the clip, while InsideClip
// only asks whether the two rectangles meet, edges included. The coordinates around the widget are
// multiples of 1/16, which float holds exactly, so the edge cases do not hinge on rounding.
TEST(WidgetClip, OutsideItsClipAWidgetIsNeitherHitNorDrawn) {
  GUIWidget widget;
  widget.AddAnchor(K::LEFT, U::ABS, 0.25f);
  widget.AddAnchor(K::WIDTH, U::ABS, 0.25f);
  widget.AddAnchor(K::TOP, U::ABS, 0.25f);
  widget.AddAnchor(K::HEIGHT, U::ABS, 0.25f);
  widget.Layout(Square96(), 0.0f, false);  // {-0.75, 0.75, -0.5, 0.5}
  EXPECT_TRUE(widget.HitTest(-0.625f, 0.625f));
  EXPECT_FALSE(widget.HitTest(-0.75f, 0.625f)) << "the edge itself is outside (strict)";
  EXPECT_TRUE(widget.InsideClip());
  // A clip rectangle elsewhere: the rectangle is hit, the clip is not.
  widget.SetClipRect({0.0f, 0.0f}, {1.0f, -1.0f});
  EXPECT_FALSE(widget.HitTest(-0.625f, 0.625f));
  EXPECT_FALSE(widget.InsideClip());
  // Touching the clip counts as inside for drawing, but not for hits.
  widget.SetClipRect({-0.5f, 1.0f}, {1.5f, -1.0f});
  // The clip's left edge and the widget's right edge are both at -0.5.
  EXPECT_TRUE(widget.InsideClip());
  EXPECT_FALSE(widget.HitTest(-0.625f, 0.625f));
  // Overlapping clip: only the shared part hits.
  widget.SetClipRect({-0.625f, 1.0f}, {1.0f, -1.0f});
  // The shared x range is -0.625 to -0.5. The first point lies in it; the second is in the widget
  // but left of the clip.
  EXPECT_TRUE(widget.HitTest(-0.5625f, 0.625f));
  EXPECT_FALSE(widget.HitTest(-0.6875f, 0.625f));
  // The far-away position of a pointer that left the view hits nothing.
  EXPECT_FALSE(widget.HitTest(FLT_MAX, FLT_MAX));
}

// The two arguments are the left-top and right-bottom corners, not a corner and a size: the bottom
// comes back as -0.5. The clip reaches the grandchild at once, with no Layout in between.
TEST(WidgetClip, SetClipRectReachesEveryDescendant) {
  GUIWidget root;
  auto* child = new GUIWidget();
  auto* grandchild = new GUIWidget();
  child->AddChild(grandchild);
  root.AddChild(child);
  root.SetClipRect({-0.5f, 0.5f}, {0.5f, -0.5f});
  EXPECT_EQ(grandchild->GetClipRect().left, -0.5f);
  EXPECT_EQ(grandchild->GetClipRect().bottom, -0.5f);
}

// An actor that counts its instances, so leaks and double deletes show.
struct CountingActor : GUIActor {
  // Shared by all tests in the process, so a test that checks it sets it to 0 first.
  static int alive;
  CountingActor() { ++alive; }
  ~CountingActor() override { --alive; }
  // Overridden so that the actors of cloned widgets are counted too.
  GUIActor* Clone() override { return new CountingActor(); }
  void OnLayout(float, SB::RenderProxy*, glm::vec2* halfSize, glm::vec2*, bool hovered, bool,
                bool) override {
    // Resizes only a hovered widget, by writing through the half size it is passed.
    if (hovered) *halfSize *= 2.0f;
  }
};
int CountingActor::alive = 0;

// The widget takes over the actor, and the caller owns the returned widget until AddChild or a
// smart pointer takes it. Each call adds one to CountingActor::alive.
GUIWidget* Named(const std::string& name) {
  auto* widget = new GUIWidget();
  widget->SetNameAndActor(name, new CountingActor());
  return widget;
}

TEST(WidgetTree, CloneIsDeepAndIndependent) {
  CountingActor::alive = 0;
  {
    // Lives in an inner block so that the source is destroyed before the last check, where 0 means
    // that no actor leaked.
    std::unique_ptr<GUIWidget> source(Named("root"));
    GUIWidget* a = Named("a");
    a->AddChild(Named("a1"));
    source->AddChild(a);
    source->AddChild(Named("b"));
    source->AddAnchor(K::LEFT, U::ABS, 0.25f);
    // The widgets root, a, a1 and b hold one actor each; a deep copy doubles that to 8.
    EXPECT_EQ(CountingActor::alive, 4);
    std::unique_ptr<GUIWidget> copy(source->Clone());
    EXPECT_EQ(CountingActor::alive, 8);
    ASSERT_EQ(copy->GetChildren().size(), 2u);
    EXPECT_NE(copy->GetChildren()[0], a);
    EXPECT_NE(copy->GetActor(), source->GetActor());
    EXPECT_EQ(copy->FindChild("a1")->GetName(), "a1");
    EXPECT_NE(copy->FindChild("a1"), source->FindChild("a1"));
    EXPECT_EQ(copy->GetAnchors().size(), 1u);
    // Deleting the copy must leave the source's four actors and its names intact, which would fail
    // if the two trees shared a node.
    copy.reset();
    EXPECT_EQ(CountingActor::alive, 4);
    EXPECT_EQ(source->FindChild("a1")->GetName(), "a1");
  }
  EXPECT_EQ(CountingActor::alive, 0);
}

// The callback frees the visited child and appends another, so ForEachChild must not depend on the
// live list. Walking that by index would go wrong at once: after a is replaced the list is b, c,
// late, and index 1 would be c, skipping b.
TEST(WidgetTree, ForEachChildVisitsTheChildrenPresentAtTheStart) {
  GUIWidget root;
  for (const char* name : {"a", "b", "c"}) root.AddChild(Named(name));
  std::vector<std::string> visited;
  root.ForEachChild([&](GUIWidget* child) {
    visited.push_back(child->GetName());
    // RemoveChild only detaches, so the callback has to delete. The name was copied before this,
    // while the child still existed.
    delete root.RemoveChild(child);
    root.AddChild(Named("late"));
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(root.GetChildren().size(), 3u);
  for (GUIWidget* child : root.GetChildren()) EXPECT_EQ(child->GetName(), "late");
}

TEST(WidgetTree, RemoveChildFindsGrandchildrenAndDoesNotDeleteThem) {
  CountingActor::alive = 0;
  // Declared outside the block so that the removed widget outlives the root it came from.
  std::unique_ptr<GUIWidget> removed;
  {
    GUIWidget root;
    GUIWidget* a = Named("a");
    GUIWidget* deep = Named("deep");
    a->AddChild(Named("a1"));
    a->AddChild(deep);
    root.AddChild(a);
    root.AddChild(Named("b"));
    removed.reset(root.RemoveChild(deep));
    EXPECT_EQ(removed.get(), deep);
    EXPECT_EQ(root.FindChild("deep"), nullptr);
    // The widget is no longer in the tree, so a second removal gives null, just as for one that
    // was never in it.
    EXPECT_EQ(root.RemoveChild(deep), nullptr);
    GUIWidget outsider;
    EXPECT_EQ(root.RemoveChild(&outsider), nullptr);
    std::unique_ptr<GUIWidget> b(root.RemoveChildByName("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetName(), "b");
    EXPECT_EQ(root.RemoveChildByName(""), nullptr) << "the widget itself is never matched";
  }
  EXPECT_EQ(CountingActor::alive, 1);  // only the removed widget's actor
  // Detaching does not turn a widget back into a root, so IsRoot does not tell whether it has a
  // parent now.
  EXPECT_FALSE(removed->IsRoot());
  EXPECT_EQ(removed->GetName(), "deep");
}

// The search starts with the widget itself and finishes a whole branch before the next sibling:
// the x2 below a is found ahead of the x2 directly under the root, though it lies deeper.
TEST(WidgetTree, FindChildIsDepthFirstPreOrder) {
  GUIWidget root;
  root.SetName("x");
  GUIWidget* a = Named("a");
  GUIWidget* first = Named("x2");
  a->AddChild(first);
  root.AddChild(a);
  root.AddChild(Named("x2"));
  EXPECT_EQ(root.FindChild("x"), &root);
  EXPECT_EQ(root.FindChild("x2"), first);
  EXPECT_EQ(root.FindChild("none"), nullptr);
}

TEST(WidgetTree, InvokeOnChildOutsideTheListCallsNothingAndWarns) {
  GUIWidget root;
  root.AddChild(Named("a"));
  // Created before the calls so that it is in place when the warning is logged.
  VelmoraTest::RecordingSink sink;
  int calls = 0;
  root.InvokeOnChild(0, [&](GUIWidget* child) {
    EXPECT_EQ(child->GetName(), "a");
    ++calls;
  });
  root.InvokeOnChild(1, [&](GUIWidget*) { ++calls; });
  root.InvokeOnChild(-1, [&](GUIWidget*) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sink.Contains("InvokeOnChild: index 1 outside"));
  // Index 0 is valid, so the empty function really is called and std::function throws; it is not
  // treated as a request to do nothing.
  EXPECT_THROW(root.InvokeOnChild(0, std::function<void(GUIWidget*)>()), std::bad_function_call);
}

TEST(WidgetActors, TheActorMayChangeTheLaidOutSize) {
  GUIWidget widget;
  widget.SetNameAndActor("w", new CountingActor());
  widget.AddAnchor(K::WIDTH, U::ABS, 0.5f);
  widget.AddAnchor(K::HEIGHT, U::ABS, 0.5f);
  widget.Layout(Square96(), 0.0f, false);
  // The widget is not hovered, so the actor leaves half of 0.5 as it is.
  EXPECT_FLOAT_EQ(widget.GetHalfSize().x, 0.25f);
  widget.SetNameAndActor("w", nullptr);  // a default actor replaces it
  ASSERT_NE(widget.GetActor(), nullptr);
  EXPECT_TRUE(widget.GetActor()->IsEnabled());
}

// The default actor a widget is given is one object of its own: the same on
// every ask, keeping its state, and a copy's is another one.
TEST(WidgetActors, TheDefaultActorIsTheWidgetsOwnAndACopyGetsAnother) {
  GUIWidget unnamed;
  EXPECT_EQ(unnamed.GetActor(), nullptr) << "no actor before one is installed";

  GUIWidget widget;
  widget.SetNameAndActor("w", nullptr);
  GUIActor* const actor = widget.GetActor();
  ASSERT_NE(actor, nullptr);
  // On a dereferenced pointer typeid gives the dynamic type, so an actor of a derived class would
  // fail here.
  EXPECT_EQ(typeid(*actor), typeid(GUIActor));
  EXPECT_EQ(widget.GetActor(), actor);
  // Switching the flag off and asking again shows that the actor is kept, not made anew by each
  // GetActor.
  actor->SetEnabled(false);
  EXPECT_FALSE(widget.GetActor()->IsEnabled());

  GUIWidget fresh;
  fresh.SetNameAndActor("f", nullptr);
  fresh.AddChild(Named("child"));
  std::unique_ptr<GUIWidget> copy(fresh.Clone());
  ASSERT_NE(copy->GetActor(), nullptr);
  EXPECT_NE(copy->GetActor(), fresh.GetActor());
  EXPECT_TRUE(copy->GetActor()->IsEnabled());
  // Asked through a const reference, the widget must give the same actor.
  const GUIWidget& constant = *copy;
  EXPECT_EQ(constant.GetActor(), copy->GetActor());

  // A widget given an actor of its own and then none gets a default again.
  widget.SetNameAndActor("w", new CountingActor());
  EXPECT_EQ(typeid(*widget.GetActor()), typeid(CountingActor));
  widget.SetNameAndActor("w", nullptr);
  ASSERT_NE(widget.GetActor(), nullptr);
  EXPECT_EQ(typeid(*widget.GetActor()), typeid(GUIActor));
  // The first default was disabled above, so being enabled shows that this is a new actor and not
  // the old one brought back.
  EXPECT_TRUE(widget.GetActor()->IsEnabled());
}

// Hiding spares the child with the given name and sets the widget's own colour to zero, whatever
// colour is passed. Showing brings the other child back and applies the passed colour, here with
// alpha 0.5.
TEST(WidgetFrame, SetFrameHiddenKeepsTheNamedChild) {
  GUIWidget root;
  GUIWidget* body = Named("body");
  GUIWidget* other = Named("other");
  root.AddChild(body);
  root.AddChild(other);
  root.SetFrameHidden("body", true, glm::vec4(1.0f));
  EXPECT_TRUE(body->IsVisible());
  EXPECT_FALSE(other->IsVisible());
  EXPECT_EQ(root.GetRenderProxy().GetColor(), glm::vec4(0.0f));
  root.SetFrameHidden("body", false, glm::vec4(1.0f, 1.0f, 1.0f, 0.5f));
  EXPECT_TRUE(other->IsVisible());
  EXPECT_EQ(root.GetRenderProxy().GetColor().a, 0.5f);
}

// Empty parts are kept at the start and in the middle, but the one after a trailing separator is
// dropped, so "a,b," has two parts and an empty string has none. Spaces around a part are not
// trimmed.
TEST(SplitString, Parts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("", ','), V{});
  EXPECT_EQ(SplitString("a", ','), V{"a"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(SplitString("a,b,", ','), (V{"a", "b"}));
  EXPECT_EQ(SplitString("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(SplitString(",a", ','), (V{"", "a"}));
  EXPECT_EQ(SplitString("1, 2 ,3,4", ','), (V{"1", " 2 ", "3", "4"}));
}

}  // namespace
