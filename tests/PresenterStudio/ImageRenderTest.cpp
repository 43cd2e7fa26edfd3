// The image panel registry on its own: which kinds show, what the queries
// return, highlights, and the panels' handles (no GL: the panels carry no
// texture here).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InteractiveObject/InteractiveCuboid.h"
#include "PresenterStudio/ImageRender.h"

namespace {

// The texture is null but the size is real, so a panel has an aspect ratio without needing a GL
// context.
ImagePanelPtr MakePanel(int kind, const std::string& name) {
  auto panel = std::make_shared<ImagePanel>();
  panel->SetKind(kind);
  panel->SetName(name);
  panel->SetTexture(nullptr, glm::vec2(160.0f, 90.0f));
  return panel;
}

// The camera's panel first (as the studio camera registers it), then two
// slide panels and one scene panel.
struct Registry {
  // The default member initialisers run before the constructor body, so the four panels exist when
  // it registers them. The order of registration is the order in which the queries list them.
  ImageRender render;
  ImagePanelPtr camera = MakePanel(2, "camera");
  ImagePanelPtr slide0 = MakePanel(0, "slide0");
  ImagePanelPtr slide1 = MakePanel(0, "slide1");
  ImagePanelPtr scene0 = MakePanel(1, "scene0");
  Registry() {
    for (const auto& panel : {camera, slide0, slide1, scene0}) render.AddPanel(panel);
  }
  // One digit per panel in the order camera, slide0, slide1, scene0: "1110" means that just the
  // scene panel is hidden.
  std::string Visible() const {
    std::string out;
    for (const auto& panel : {camera, slide0, slide1, scene0})
      out += panel->GetVisible() ? '1' : '0';
    return out;
  }
  static std::string Names(const ImageRender::Entries& entries) {
    std::string out;
    for (const auto& entry : entries) out += (out.empty() ? "" : ",") + entry.second->GetName();
    return out;
  }
};

TEST(ImageRender, ShowKindTable) {
  struct Step {
    int kind;
    bool show;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> shownKinds;
    const char* visible;  // camera, slide0, slide1, scene0
    const char* panels;   // GetPanels(false)
  };
  // Each row starts from a fresh registry, where nothing is hidden until a kind is switched.
  // Showing a kind appends it to the list and hides the panels of the other kinds except the
  // camera's. Listed and visible are thus different things: after kinds 1 and 0 the list is 2, 1,
  // 0, but the scene panel is hidden. GetPanels goes by the list of kinds and returns its panels
  // in order of registration, not in the order the kinds were shown. Kind 3 itself does not enter
  // the list.
  const std::vector<Case> cases = {
      {"start", {}, {2}, "1111", ""},
      {"show slides", {{0, true}}, {2, 0}, "1110", "slide0,slide1"},
      {"slides after scenes keep scenes listed",
       {{1, true}, {0, true}},
       {2, 1, 0},
       "1110",
       "slide0,slide1,scene0"},
      {"kind 3 hides all but the camera", {{0, true}, {3, true}}, {2, 0}, "1000", "slide0,slide1"},
      {"showing again after kind 3 restores",
       {{0, true}, {3, true}, {0, true}},
       {2, 0},
       "1110",
       "slide0,slide1"},
      {"hide a shown kind", {{0, true}, {0, false}}, {2}, "1000", ""},
      {"hiding an unlisted kind changes nothing", {{1, false}}, {2}, "1111", ""},
      {"showing twice lists once", {{0, true}, {0, true}}, {2, 0}, "1110", "slide0,slide1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry r;
    for (const Step& step : c.steps) r.render.ShowKind(step.kind, step.show);
    EXPECT_EQ(r.render.GetShownKinds(), c.shownKinds);
    EXPECT_EQ(r.Visible(), c.visible);
    EXPECT_EQ(Registry::Names(r.render.GetPanels(false)), c.panels);
    // The camera's panel only with the flag, although kind 2 is listed.
    const std::string withCamera = Registry::Names(r.render.GetPanels(true));
    // The comma is added when other panels follow, so an empty list expects "camera" and not
    // "camera,".
    EXPECT_EQ(withCamera, std::string("camera") + (*c.panels ? "," : "") + c.panels);
  }
}

TEST(ImageRender, QueriesByKindActiveKindAndNames) {
  Registry r;
  EXPECT_EQ(Registry::Names(r.render.GetPanelsOfKind(0)), "slide0,slide1");
  EXPECT_EQ(Registry::Names(r.render.GetPanelsOfKind(1)), "scene0");
  EXPECT_EQ(r.render.GetPanelNames(),
            (std::vector<std::string>{"camera", "slide0", "slide1", "scene0"}));
  // With nothing switched on the active kind is the camera's. Afterwards it is the second entry of
  // the shown list, so adding kind 0 to {2, 1} leaves it at 1.
  EXPECT_EQ(r.render.GetActiveKind(), 2);
  r.render.ShowKind(1, true);
  EXPECT_EQ(r.render.GetActiveKind(), 1);
  r.render.ShowKind(0, true);
  EXPECT_EQ(r.render.GetActiveKind(), 1) << "the second kind switched on";
  // An entry keeps the kind it was added with.
  r.slide0->SetKind(1);
  EXPECT_EQ(Registry::Names(r.render.GetPanelsOfKind(0)), "slide0,slide1");
}

// The registry does not filter duplicates. Each removal takes out one entry, the first match, so
// a, b, a becomes b, a; a panel that was not added leaves the list as it is.
TEST(ImageRender, AddingTwiceMakesTwoEntriesAndRemovingTakesTheFirst) {
  ImageRender render;
  auto a = MakePanel(0, "a");
  auto b = MakePanel(0, "b");
  render.AddPanel(a);
  render.AddPanel(b);
  render.AddPanel(a);
  EXPECT_EQ(render.GetPanelNames(), (std::vector<std::string>{"a", "b", "a"}));
  render.RemovePanel(a);
  EXPECT_EQ(render.GetPanelNames(), (std::vector<std::string>{"b", "a"}));
  render.RemovePanel(MakePanel(0, "never added"));
  EXPECT_EQ(render.GetPanelNames(), (std::vector<std::string>{"b", "a"}));
  render.RemovePanel(a);
  render.RemovePanel(b);
  EXPECT_TRUE(render.GetPanelNames().empty());
}

TEST(ImageRender, HighlightSlideCountsFromTheEntryAfterTheCamera) {
  struct Case {
    int index;
    const char* before;  // highlights of camera, slide0, slide1, scene0
    const char* after;
  };
  // The entry highlighted is index + 1, as entry 0 is the camera's. With four entries, index 0
  // gives slide0 and -1 gives the camera; 3 gives 4, which equals the count and clears all.
  // Results below 0 or above 4, as from -5 or 4, leave the highlights alone.
  const Case cases[] = {
      {0, "0000", "0100"},  {1, "0100", "0010"},
      {2, "0010", "0001"},  {3, "0110", "0000"},  // index + 1 == entries: all cleared
      {4, "0110", "0110"},                        // beyond: nothing changes
      {-1, "0010", "1000"}, {-5, "0010", "0010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Registry r;
    const ImagePanelPtr panels[] = {r.camera, r.slide0, r.slide1, r.scene0};
    for (int i = 0; i < 4; ++i) panels[i]->SetHighlighted(c.before[i] == '1');
    r.render.HighlightSlide(c.index);
    std::string got;
    for (const auto& panel : panels) got += panel->GetHighlighted() ? '1' : '0';
    EXPECT_EQ(got, c.after);
  }
  ImageRender empty;
  empty.HighlightSlide(-1);  // nothing to change, nothing to crash
  EXPECT_TRUE(empty.GetPanelNames().empty());
  Registry r;
  r.slide0->SetHighlighted(true);
  r.scene0->SetHighlighted(true);
  // ClearHighlights is static and works on the entries it is given, so a query can limit it to one
  // kind.
  ImageRender::ClearHighlights(r.render.GetPanelsOfKind(0));
  EXPECT_FALSE(r.slide0->GetHighlighted());
  EXPECT_TRUE(r.scene0->GetHighlighted()) << "only the entries handed over";
}

// The handle exists just while the panel is grabbable: switching that on creates it, switching it
// off drops it. Code that uses GetHandle has to expect null.
TEST(ImagePanel, HandleFollowsVisibilityAndHeightVectorFollowsTheAspect) {
  ImagePanel panel;
  EXPECT_EQ(panel.GetHandle(), nullptr);
  panel.SetGrabbable(true);
  ASSERT_NE(panel.GetHandle(), nullptr);
  EXPECT_EQ(panel.GetHandle()->m_size, glm::vec3(0.0f));
  EXPECT_EQ(panel.GetHandle()->m_position, glm::vec3(0.0f));
  panel.SetVisible(false);
  EXPECT_FALSE(panel.GetHandle()->m_isVisible);
  panel.SetVisible(true);
  EXPECT_TRUE(panel.GetHandle()->m_isVisible);
  panel.SetGrabbable(false);
  EXPECT_EQ(panel.GetHandle(), nullptr);

  // No picture size yet: no height (not a division by zero).
  EXPECT_EQ(panel.GetHeightVector(), glm::vec3(0.0f));
  // 200 by 100 gives a height of 0.5 per unit of width. With scale 2 the vector's length is 0.1 *
  // 2 * 0.5 = 0.1.
  panel.SetTexture(nullptr, glm::vec2(200.0f, 100.0f));
  panel.SetScale(2.0f);
  glm::mat4 orientation(1.0f);
  // glm matrices are indexed by column, so this makes the panel's third axis point along +y. The
  // height vector runs against that axis, hence the negative y expected below.
  orientation[2] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
  panel.SetOrientation(orientation);
  const glm::vec3 height = panel.GetHeightVector();
  EXPECT_FLOAT_EQ(height.y, -0.1f * 2.0f * 0.5f);
  EXPECT_FLOAT_EQ(height.x, 0.0f);
}

}  // namespace
