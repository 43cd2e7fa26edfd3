// A widget tree's frame: the incremental layout must place every widget
// exactly where a full layout does after any change, and the quads drawn in
// runs must give the picture of drawing each quad alone; a very large
// document still lays out and draws in bounded time.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "GUITestSupport.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBGUI/Label.h"

// Named: the tests of this folder are compiled as one unit.
namespace FramePathTest {

using VelmoraTest::GUITest;

// ---- Incremental layout against a full one.

// Grows its widget by a step per frame while it lives: a placement the
// layout must start again from each frame.
struct GrowingActor : GUIActor {
  float grown = 0.0f;
  void OnLayout(float dt, SB::RenderProxy*, glm::vec2* halfSize, glm::vec2* centre, bool, bool,
                bool) override {
    grown += dt;
    *halfSize += glm::vec2(grown * 0.01f);
    centre->x += grown * 0.002f;
  }
  GUIActor* Clone() override { return new GrowingActor(); }
};

GUIWidget* Node(const std::string& name, std::vector<AnchorTerm> terms, GUIWidget* parent,
                bool label = false) {
  GUIWidget* widget = label ? new Label() : new GUIWidget();
  widget->SetNameAndActor(name, nullptr);
  for (const AnchorTerm& term : terms) widget->AddAnchor(term.kind, term.unit, term.value);
  if (parent) parent->AddChild(widget);
  return widget;
}

// Panels of rows of items of cells, four levels under the root, placed with
// every kind and unit of term.
GUIWidget* MakeTree() {
  using T = AnchorTerm;
  GUIWidget* root = Node(
      "root",
      {{T::TOP, T::ABS, 0}, {T::LEFT, T::ABS, 0}, {T::RIGHT, T::ABS, 0}, {T::BOTTOM, T::ABS, 0}},
      nullptr);
  for (int p = 0; p < 4; ++p) {
    GUIWidget* panel = Node("panel" + std::to_string(p),
                            {{T::LEFT, T::REL, 2.0f + 24.0f * p},
                             {T::WIDTH, T::REL, 22},
                             {T::TOP, T::PT, 10},
                             {T::BOTTOM, T::ABS, 0.1f}},
                            root);
    for (int r = 0; r < 3; ++r) {
      GUIWidget* row = Node("row" + std::to_string(p) + "_" + std::to_string(r),
                            {{T::LEFT, T::REL, 5},
                             {T::RIGHT, T::REL, 5},
                             {T::TOP, T::REL, 5.0f + 30.0f * r},
                             {T::HEIGHT, T::REL, 25}},
                            panel);
      for (int i = 0; i < 3; ++i) {
        const std::string tag =
            std::to_string(p) + "_" + std::to_string(r) + "_" + std::to_string(i);
        GUIWidget* item = Node("item" + tag,
                               {{T::CLEFT, T::REL, 20.0f + 30.0f * i},
                                {T::WIDTH, T::PT, 40},
                                {T::CBOTTOM, T::REL, 50},
                                {T::HEIGHT, T::REL, 80},
                                {T::CONST_ASPECT, T::ABS, 1.5f}},
                               row);
        Node("cell" + tag,
             {{T::RIGHT, T::ABS, 0.01f},
              {T::TOP, T::ABS, 0.01f},
              {T::CONST_ASPECT, T::ABS, 2},
              {T::HEIGHT, T::REL, 40}},
             item);
        Node("caption" + tag,
             {{T::LEFT, T::REL, 5},
              {T::BOTTOM, T::REL, 5},
              {T::WIDTH, T::REL, 90},
              {T::HEIGHT, T::REL, 30}},
             item, true);
      }
    }
  }
  GUIWidget* grower = Node("grower",
                           {{T::CRIGHT, T::REL, 10},
                            {T::CTOP, T::REL, 10},
                            {T::WIDTH, T::ABS, 0.2f},
                            {T::HEIGHT, T::ABS, 0.1f}},
                           root);
  grower->SetNameAndActor("grower", new GrowingActor());
  Node("growerChild",
       {{T::LEFT, T::REL, 10},
        {T::RIGHT, T::REL, 10},
        {T::TOP, T::REL, 10},
        {T::BOTTOM, T::REL, 10}},
       grower);
  return root;
}

template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every widget of both trees, in the same order, placed bit for bit alike.
void ExpectSamePlacement(const GUIWidget& a, const GUIWidget& b, const std::string& step) {
  SCOPED_TRACE(step + ": widget " + a.GetName());
  ASSERT_EQ(a.GetName(), b.GetName());
  EXPECT_TRUE(SameBits(a.GetRect(), b.GetRect()));
  EXPECT_TRUE(SameBits(a.GetParentRect(), b.GetParentRect()));
  EXPECT_TRUE(SameBits(a.GetClipRect(), b.GetClipRect()));
  EXPECT_TRUE(SameBits(a.GetHalfSizePixels(), b.GetHalfSizePixels()));
  EXPECT_TRUE(SameBits(a.GetTextOrigin(), b.GetTextOrigin()));
  EXPECT_TRUE(SameBits(a.GetUnitsPerPixel(), b.GetUnitsPerPixel()));
  EXPECT_EQ(a.GetTime(), b.GetTime());
  ASSERT_EQ(a.GetChildren().size(), b.GetChildren().size());
  for (size_t i = 0; i < a.GetChildren().size(); ++i)
    ExpectSamePlacement(*a.GetChildren()[i], *b.GetChildren()[i], step);
}

LayoutContext View(int width, int height, float pointsPerPixel = 0.75f) {
  LayoutContext ctx;
  ctx.aspect = static_cast<float>(width) / static_cast<float>(height);
  ctx.widthPixels = width;
  ctx.heightPixels = height;
  ctx.pointsPerPixelX = ctx.pointsPerPixelY = pointsPerPixel;
  return ctx;
}

TEST(IncrementalLayout, PlacesEveryWidgetAsAFullLayoutDoesAfterEachChange) {
  using T = AnchorTerm;
  struct Step {
    const char* what;
    std::function<void(GUIWidget& root)> change;
    LayoutContext view;
  };
  const LayoutContext hd = View(1280, 720);
  const std::vector<Step> steps = {
      {"first frame", [](GUIWidget&) {}, hd},
      {"nothing changed", [](GUIWidget&) {}, hd},
      {"a deep item's width",
       [](GUIWidget& r) { r.FindChild("item2_1_1")->SetAnchor(T::WIDTH, T::REL, 33); }, hd},
      {"a caption's text",
       [](GUIWidget& r) {
         static_cast<Label*>(r.FindChild("caption1_2_0"))->SetText("a much longer caption");
       },
       hd},
      {"a term added to a row",
       [](GUIWidget& r) { r.FindChild("row3_0")->AddAnchor(T::CTOP, T::PT, 30); }, hd},
      {"a cell's terms replaced",
       [](GUIWidget& r) {
         GUIWidget* cell = r.FindChild("cell0_0_2");
         cell->ClearAnchors();
         cell->AddAnchor(T::LEFT, T::ABS, -0.05f);
         cell->AddAnchor(T::WIDTH, T::PT, 12);
         cell->AddAnchor(T::CBOTTOM, T::REL, 30);
         cell->AddAnchor(T::HEIGHT, T::PT, 9);
       },
       hd},
      {"a panel moved", [](GUIWidget& r) { r.FindChild("panel1")->SetAnchor(T::LEFT, T::REL, 40); },
       hd},
      {"a subtree moved to another parent",
       [](GUIWidget& r) {
         GUIWidget* row = r.RemoveChild(r.FindChild("row0_1"));
         r.FindChild("panel3")->AddChild(row);
       },
       hd},
      {"the view resized", [](GUIWidget&) {}, View(800, 600)},
      {"the view's pixel density changed", [](GUIWidget&) {}, View(800, 600, 0.5f)},
      {"a term of a kind the widget lacks (no change)",
       [](GUIWidget& r) { r.FindChild("item3_2_2")->SetAnchor(T::CONST_ASPECT + 100, T::ABS, 1); },
       View(800, 600, 0.5f)},
      {"the panel moved back",
       [](GUIWidget& r) { r.FindChild("panel1")->SetAnchor(T::LEFT, T::REL, 26); }, hd},
      {"nothing changed again", [](GUIWidget&) {}, hd},
  };
  std::unique_ptr<GUIWidget> incremental(MakeTree()), full(MakeTree());
  for (const Step& step : steps) {
    step.change(*incremental);
    step.change(*full);
    GUIWidget::SetIncrementalLayout(false);
    full->Layout(step.view, 0.016f, true);
    GUIWidget::SetIncrementalLayout(true);
    incremental->Layout(step.view, 0.016f, true);
    ExpectSamePlacement(*incremental, *full, step.what);
  }
  // A change marks its widget until the next layout.
  EXPECT_FALSE(incremental->FindChild("item1_1_1")->IsLayoutDirty());
  incremental->FindChild("item1_1_1")->SetAnchor(T::HEIGHT, T::REL, 50);
  EXPECT_TRUE(incremental->FindChild("item1_1_1")->IsLayoutDirty());
  incremental->Layout(hd, 0.0f, true);
  EXPECT_FALSE(incremental->FindChild("item1_1_1")->IsLayoutDirty());
}

// ---- Quads in runs against each quad alone.

constexpr int kWidth = 640, kHeight = 400;

// Panels in a grid with buttons, check boxes, textured icons and captions;
// every third panel is covered in part by an overlay of the plain program and
// carries more buttons on top of that, so runs must respect what lies above
// what. `panels` sets the size (about 12 widgets per panel).
std::string MakeDocument(int panels, int columns) {
  std::ostringstream doc;
  doc << "<?xml version=\"1.0\"?>\n<document><body name=\"frame\" class=\"Static\">"
         "<proxy shader=\"GUIQuad\" color=\"20,24,30,255\"/>\n";
  const int rows = (panels + columns - 1) / columns;
  const float width = 100.0f / columns, height = 100.0f / rows;
  int serial = 0;
  for (int panel = 0; panel < panels; ++panel) {
    doc << "<element name=\"panel" << panel << "\" class=\"Static\">"
        << "<proxy shader=\"GUIQuad\" color=\"" << 40 + panel * 7 % 60
        << ",60,90,230\" radius=\"6\"/>"
        << "<position left.rel=\"" << (panel % columns) * width + 0.5f << "\" top.rel=\""
        << (panel / columns) * height + 0.5f << "\" width.rel=\"" << width * 1.1f
        << "\" height.rel=\"" << height * 0.95f << "\"/>\n";
    for (int i = 0; i < 3; ++i) {
      const int button = serial++;
      const int caption = serial++;
      doc << " <element name=\"button" << button << "\" class=\"Button\" action=\"go\">"
          << "<proxy shader=\"GUIButton\" color=\"90," << 100 + 40 * i
          << ",160,255\" radius=\"4\"/>"
          << "<position left.rel=\"5\" width.rel=\"45\" top.rel=\"" << 5 + i * 22
          << "\" height.rel=\"25\"/>"
          << "<element name=\"caption" << caption << "\" class=\"Label\" font=\"Regular\" "
          << "text=\"Item " << i << "\" align0=\"LEFT\"><position left.rel=\"5\" "
          << "bottom.rel=\"20\" width.rel=\"90\" height.rel=\"60\"/></element></element>\n";
    }
    doc << " <element name=\"check" << serial++ << "\" class=\"CheckBox\" action=\"opt\" checked=\""
        << (panel % 2 ? "true" : "false") << "\"><proxy shader=\"GUIButton\" "
        << "color=\"120,120,120,255\" radius=\"3\"/><position left.rel=\"55\" top.rel=\"5\" "
        << "height.rel=\"20\" constAspect.abs=\"1\"/></element>\n";
    doc << " <element name=\"icon" << serial++ << "\" class=\"Static\"><proxy "
        << "shader=\"GUITexturedQuad\" texture0=\"gui/Keyboard.pvr\" color=\"255,255,255,200\" "
        << "radius=\"5\"/><position left.rel=\"55\" top.rel=\"40\" width.rel=\"40\" "
           "height.rel=\"30\"/></element>\n";
    if (panel % 3 == 0) {
      doc << " <element name=\"overlay" << serial++ << "\" class=\"Static\"><proxy "
          << "shader=\"GUIQuad\" color=\"200,80,40,150\" radius=\"8\"/><position left.rel=\"30\" "
             "top.rel=\"15\" width.rel=\"50\" height.rel=\"60\"/></element>\n";
      doc << " <element name=\"top" << serial++ << "\" class=\"Button\" action=\"top\">"
          << "<proxy shader=\"GUIButton\" color=\"240,240,90,220\" radius=\"2\"/>"
          << "<position left.rel=\"40\" top.rel=\"35\" width.rel=\"30\" height.rel=\"20\"/>"
          << "</element>\n";
    }
    doc << "</element>\n";
  }
  doc << "</body></document>\n";
  return doc.str();
}

class QuadRuns : public GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    UseOwnFolder();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  void TearDown() override {
    GUIQuadBatch::SetEnabled(true);
    glDisable(GL_BLEND);
    GUITest::TearDown();
  }
  // Clears the target and draws a frame of the tree; answers the draw calls.
  int Frame(GUIWidget& root, bool runs) {
    GUIQuadBatch::SetEnabled(runs);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    RenderStatistics::Instance().Tick(0.0f);
    root.Layout(Context(kWidth, kHeight), 0.0f, true);
    root.Draw(VelmoraTest::EventReplay::Projection(Context(kWidth, kHeight)), true);
    Engine().EndDraw();
    RenderStatistics::Instance().Tick(0.0f);
    return RenderStatistics::Instance().GetDrawCalls();
  }
  // Top-down RGBA into the test output folder, to be looked at.
  void WritePicture(const std::string& name, const std::vector<uint8_t>& topDown) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = VelmoraTest::TestOutputDir() + "/" + name + ".png";
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, topDown.data(), 0, nullptr), 0)
        << path;
  }
};

TEST_F(QuadRuns, GiveThePictureOfEachQuadDrawnAlone) {
  WriteResource("Panels.xml", MakeDocument(12, 4));
  MakeTarget(kWidth, kHeight, 0.0f, 0.0f, 0.0f, 1.0f);
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("Panels.xml"));
  ASSERT_NE(root, nullptr);
  // A hovered button shows u_focus, a checked box u_checked: per-widget
  // values that must reach their own quad in a run.
  root->AttachEvents(&m_events, 255);
  root->Layout(Context(kWidth, kHeight), 0.0f, true);
  GUIWidget* hovered = root->FindChild("button2");
  ASSERT_NE(hovered, nullptr);
  const glm::vec2 centre = hovered->GetCentre();
  Move(centre.x, centre.y);

  const int aloneDraws = Frame(*root, false);
  const std::vector<uint8_t> alone = ReadTarget();
  const int runDraws = Frame(*root, true);
  const std::vector<uint8_t> inRuns = ReadTarget();
  WritePicture("QuadRunsAlone", alone);
  WritePicture("QuadRuns", inRuns);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_EQ(alone.size(), inRuns.size());
  size_t differing = 0;
  for (size_t i = 0; i < alone.size(); ++i) differing += alone[i] != inRuns[i];
  EXPECT_EQ(differing, 0u) << "channel values that differ between the two pictures";
  // 12 panels of 6 to 8 quads each, and text: drawn alone, one draw per
  // quad; in runs, broken wherever the panels' overlaps demand it.
  EXPECT_GE(aloneDraws, 80);
  EXPECT_LE(runDraws * 2, aloneDraws);
  const VelmoraTest::InkBox ink = VelmoraTest::FindInk(inRuns, kWidth, kHeight);
  EXPECT_FALSE(ink.empty);
  root->DetachEvents();
}

// The shipped demonstration page: keyboard, sliders, scroll window, text box,
// radio group and timeline, whose own passes cut the runs.
TEST_F(QuadRuns, GiveTheDemoMenuAsEachQuadDrawnAlone) {
  UseShippedGUI();
  MakeTarget(kWidth, kHeight, 0.0f, 0.0f, 0.0f, 1.0f);
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("DemoMenu.xml"));
  ASSERT_NE(root, nullptr);
  Frame(*root, false);
  const std::vector<uint8_t> alone = ReadTarget();
  Frame(*root, true);
  const std::vector<uint8_t> inRuns = ReadTarget();
  WritePicture("QuadRunsDemoMenu", inRuns);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(alone == inRuns) << "the picture differs from the one of each quad drawn alone";
  EXPECT_FALSE(VelmoraTest::FindInk(inRuns, kWidth, kHeight).empty);
}

TEST_F(QuadRuns, ATenThousandWidgetDocumentDrawsInBoundedTimeAndTheSamePicture) {
  WriteResource("Huge.xml", MakeDocument(1050, 35));
  MakeTarget(kWidth, kHeight, 0.0f, 0.0f, 0.0f, 1.0f);
  std::unique_ptr<GUIWidget> root(GUILoader::GetInstance().LoadDOC("Huge.xml"));
  ASSERT_NE(root, nullptr);
  std::function<int(const GUIWidget&)> count = [&](const GUIWidget& w) {
    int n = 1;
    for (const GUIWidget* child : w.GetChildren()) n += count(*child);
    return n;
  };
  ASSERT_GE(count(*root), 10000);
  // Generous: the budget itself is the benchmark's business; this only
  // shows that no frame stalls (a quadratic pass would take minutes here).
  for (int frame = 0; frame < 3; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    Frame(*root, true);
    glFinish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << "frame " << frame;
  }
  const std::vector<uint8_t> inRuns = ReadTarget();
  Frame(*root, false);
  const std::vector<uint8_t> alone = ReadTarget();
  WritePicture("QuadRunsHuge", inRuns);
  EXPECT_TRUE(alone == inRuns) << "the picture differs from the one of each quad drawn alone";
}

}  // namespace FramePathTest
