// Multivariate tables (typed columns keyed by row text) and the points of
// their scatter plots: axis scaling, the colour ramp, the colour callback and
// the pointing that selects and hovers rows.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/MultivariateData/Visualization.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"

namespace {

using MVD::Dataset;
using MVD::Visualization;
using MVD::VisualizationPoint;

// The columns are passed as shared pointers, so a test can keep its own pointer and fill a column
// after the table has been built.
Dataset Table(std::vector<std::shared_ptr<MVD::Column>> columns) { return Dataset("t", columns); }

// A text has to match the column's number form completely. "3." and "x1" are stored as missing
// instead of being read up to the first odd character, and an integer column takes neither a
// fraction nor an exponent.
TEST(MultivariateColumns, ParseTheirTextsAndKeepMissingValuesOutOfTheRange) {
  struct Case {
    const char* text;
    float floatValue;  // kMissingFloat: stored as missing
    int32_t intValue;  // kMissingInt: stored as missing
  };
  const Case cases[] = {
      {"12", 12.0f, 12},
      {"-0.5", -0.5f, MVD::kMissingInt},
      {".5", 0.5f, MVD::kMissingInt},
      {"1e5", 100000.0f, MVD::kMissingInt},
      {"-2.5E-1", -0.25f, MVD::kMissingInt},
      {"3.", MVD::kMissingFloat, MVD::kMissingInt},
      {"", MVD::kMissingFloat, MVD::kMissingInt},
      {"+7", 7.0f, 7},
      {"x1", MVD::kMissingFloat, MVD::kMissingInt},
  };
  // New columns for each text, so that row 0 and the maximum belong to this text alone.
  for (const Case& c : cases) {
    MVD::FloatColumn f("f");
    MVD::IntColumn i;
    f.SetValue("k", c.text);
    i.SetValue("k", c.text);
    EXPECT_EQ(f.GetNumbers().at(0).second, c.floatValue) << "'" << c.text << "'";
    // GetNumbers gives floats for integer columns as well, hence the cast of the expected value.
    EXPECT_EQ(i.GetNumbers().at(0).second, static_cast<float>(c.intValue)) << "'" << c.text << "'";
    // A missing value never widens the range.
    if (c.floatValue == MVD::kMissingFloat) {
      // The maximum still has its starting value, the lowest float, so the first real number
      // stored will replace it.
      EXPECT_EQ(f.GetMax(), -3.4028235e38f) << c.text;
    }
  }
  MVD::FloatColumn f;
  f.SetValue("a", "2.9");
  f.SetValue("b", "-2.9");
  // A stored float is cut toward zero when asked for as an integer, whereas the integer column
  // above treats the text "-0.5" as missing.
  EXPECT_EQ(f.GetValueAsInt("a"), 2);
  EXPECT_EQ(f.GetValueAsInt("b"), -2);
  EXPECT_THROW(f.GetValueAsInt("c"), std::out_of_range);
  MVD::StringColumn s;
  s.SetValue("a", "nucleus");
  s.SetValue("b", "axon");
  s.SetValue("c", "nucleus");
  // Categories are numbered by repetition: "nucleus" occurs twice and gets 1, "axon" once and gets
  // 0, and the column's maximum is the highest of these.
  EXPECT_EQ(s.GetMax(), 1.0f);
  EXPECT_EQ(s.GetCategories().at("nucleus"), 1);
  EXPECT_THROW(s.GetValueAsInt("a"), std::invalid_argument);
}

TEST(MultivariateDataset, RowsReplaceByKeyAndCopiesShareTheirColumns) {
  auto id = std::make_shared<MVD::FloatColumn>("Mask ID");
  auto volume = std::make_shared<MVD::FloatColumn>("Volume");
  Dataset table = Table({id, volume});
  // Copied while the table is still empty, so the rows seen through the copy later can have come
  // only through the shared columns.
  Dataset copy = table;
  EXPECT_FALSE(table.IsModified());
  table.AddRow("4", {"4", "10.5"});
  // The same key replaces the row: volume 10.5 gives way to 12.0, and the copy lists key "4" once.
  table.AddRow("4", {"4", "12.0"});
  // Cells beyond the last column are dropped without refusing the row.
  table.AddRow("9", {"9", "1.0", "ignored: no third column"});
  EXPECT_TRUE(table.IsModified());
  EXPECT_EQ(copy.GetColumns()[1]->GetNumbers(),
            (std::vector<std::pair<std::string, float>>{{"4", 12.0f}, {"9", 1.0f}}));
  EXPECT_EQ(volume->GetMax(), 12.0f);
}

TEST(ScatterPlot, AxesScaleToTheUnitCubeAndTheColourAxisRampsRedBlueGreen) {
  auto x = std::make_shared<MVD::FloatColumn>("x");
  auto flat = std::make_shared<MVD::FloatColumn>("flat");
  auto colour = std::make_shared<MVD::IntColumn>();
  // The same column serves as x and z, which is allowed because an axis merely refers to a column
  // by its index.
  Dataset table = Table({x, flat, x, colour});
  // A column with equal values has a range of zero, so scaling cannot divide by it. Such points
  // are placed at 0.
  for (const char* key : {"a", "b", "c"}) flat->SetValue(key, "3");
  x->SetValue("a", "10");
  x->SetValue("b", "20");
  x->SetValue("c", "30");
  colour->SetValue("a", "10");
  colour->SetValue("b", "20");
  colour->SetValue("c", "30");
  // Points can be built without a renderer, so the null pointers are enough for checking positions
  // and colours.
  Visualization plot(nullptr, nullptr, table);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, 2, 3));
  plot.BuildPoints();
  const std::vector<VisualizationPoint>& points = plot.GetPoints();
  ASSERT_EQ(points.size(), 3u);
  // Positions are (value - min) / (max - min): for x = 20 that is (20 - 10) / (30 - 10) = 0.5. The
  // colour axis uses the same fraction, with red at 0, blue at 0.5 and green at 1.
  const float xs[3] = {0.0f, 0.5f, 1.0f};
  const glm::ivec4 colours[3] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(points[i].position.x, xs[i]) << i;
    EXPECT_EQ(points[i].position.y, 0.0f) << "a flat column sits at 0";
    EXPECT_EQ(points[i].color, colours[i]) << i;
    EXPECT_TRUE(points[i].valid);
  }
  EXPECT_EQ(points[2].key, "c");
  EXPECT_TRUE(plot.GetUsesDefaultColors());
  // Axes are checked against the table; a table with two columns leaves z
  // and colour unset.
  plot.SetAxisIndex(4, 0);
  // The arguments are column first, then axis. There is no column 4 in the call above and no axis
  // 7 here, so both calls leave the axes as they were.
  plot.SetAxisIndex(1, 7);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, 2, 3));
  // New data resets the axes to their own indices as far as the table has columns; -1 marks an
  // axis without one.
  plot.SetData(Table({x, flat}));
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, -1, -1));
}

// The callback gets the name of the column on the colour axis and may change the points in place.
// It is called while the points are being built.
TEST(ScatterPlot, TheColourCallbackSeesTheColourColumnAndMayRecolour) {
  auto key = std::make_shared<MVD::FloatColumn>("Mask ID");
  Dataset table = Table({key});
  key->SetValue("1", "1");
  key->SetValue("2", "2");
  Visualization plot(nullptr, nullptr, table);
  std::vector<std::string> asked;
  plot.SetCustomizeColorsCallback(
      [&](const std::string& column, std::vector<VisualizationPoint>& points) {
        asked.push_back(column);
        for (VisualizationPoint& p : points) p.color = glm::ivec4(1, 2, 3, 0);
        return true;
      });
  plot.BuildPoints();  // no colour axis: not asked
  EXPECT_TRUE(asked.empty());
  // Puts column 0 on axis 3, the colour axis. The points have to be built again before the
  // callback is asked.
  plot.SetAxisIndex(0, 3);
  plot.BuildPoints();
  EXPECT_EQ(asked, std::vector<std::string>{"Mask ID"});
  // The callback returned true, which tells the plot that it has taken over the colouring.
  EXPECT_FALSE(plot.GetUsesDefaultColors());
  EXPECT_EQ(plot.GetPoints()[1].color, glm::ivec4(1, 2, 3, 0));
}

// Drives the plot's handlers directly by point index. A deselection is reported through the
// selection callback as a point with an empty key.
TEST(ScatterPlot, HoverThenReleaseSelectsAndAPressElsewhereDeselects) {
  auto v = std::make_shared<MVD::FloatColumn>("v");
  Dataset table = Table({v});
  v->SetValue("7", "1.5");
  v->SetValue("8", "2.5");
  Visualization plot(nullptr, nullptr, table);
  plot.BuildPoints();
  std::vector<std::string> selected, hovered;
  plot.SetPointSelectedCallback([&](const VisualizationPoint& p) { selected.push_back(p.key); });
  plot.SetPointHoveredCallback([&](const VisualizationPoint& p) { hovered.push_back(p.key); });

  plot.Release(0);  // pressed without hovering first: nothing selected
  EXPECT_EQ(selected, std::vector<std::string>{""});
  plot.HoverBegin(1, true);
  EXPECT_EQ(hovered, std::vector<std::string>{"8"});
  // The release selects because point 1 is the hovered one; the same call on point 0 above,
  // without a hover, reported an empty key.
  plot.Release(1);
  EXPECT_TRUE(plot.HasSelection());
  EXPECT_EQ(selected.back(), "8");
  EXPECT_NE(plot.GetPoints()[1].label.find("<c#FFFF00FF>*v: </c>2.5"), std::string::npos)
      << plot.GetPoints()[1].label;
  plot.HoverBegin(0, true);  // ignored while a point is selected
  EXPECT_EQ(hovered.size(), 1u);
  plot.PressElsewhere();
  EXPECT_FALSE(plot.HasSelection());
  EXPECT_EQ(selected.back(), "");
  // An index past the last point is ignored without a callback, so the log stays at three entries:
  // "", "8" and "".
  plot.Release(99);  // no such point
  EXPECT_EQ(selected.size(), 3u);
}

TEST(ScatterPlot, TextsArePlacedByTheirRankAmongTheCategories) {
  auto kind = std::make_shared<MVD::StringColumn>();
  Dataset table = Table({kind});
  const char* texts[] = {"b", "a", "c", "a"};
  for (int r = 0; r < 4; ++r) kind->SetValue(std::to_string(r), texts[r]);
  Visualization plot(nullptr, nullptr, table);
  plot.BuildPoints();
  std::vector<float> xs;
  for (const VisualizationPoint& p : plot.GetPoints()) xs.push_back(p.position.x);
  EXPECT_EQ(xs, (std::vector<float>{0.5f, 0.0f, 1.0f, 0.0f}));
}

// A point needs a value on each of the three position axes, but a missing colour does not remove
// it. Since rows can drop out, a point's index is not its row number and the key has to be used.
TEST(ScatterPlot, EveryPointShowsOneRowAndRowsWithoutAPlaceAreLeftOut) {
  auto x = std::make_shared<MVD::FloatColumn>("x");
  auto y = std::make_shared<MVD::FloatColumn>("y");
  auto z = std::make_shared<MVD::FloatColumn>("z");
  auto colour = std::make_shared<MVD::FloatColumn>("c");
  Dataset table = Table({x, y, z, colour});
  // Row 1 lacks y, row 2's z did not parse, row 3's colour did not parse:
  // rows 1 and 2 have no place, row 3 keeps the default colour.
  table.AddRow("0", {"0", "0", "0", "0"});
  // A short row fills only the first columns. Setting z and colour by hand leaves y as the one
  // value that row 1 lacks.
  table.AddRow("1", {"1"});
  z->SetValue("1", "1");
  colour->SetValue("1", "1");
  table.AddRow("2", {"2", "2", "x", "2"});
  table.AddRow("3", {"3", "3", "3", "?"});
  table.AddRow("4", {"4", "4", "4", "4"});
  Visualization plot(nullptr, nullptr, table);
  plot.BuildPoints();
  std::vector<std::string> keys;
  for (const VisualizationPoint& p : plot.GetPoints()) keys.push_back(p.key);
  // Asserted before the points are indexed, since index 1 must be row 3.
  ASSERT_EQ(keys, (std::vector<std::string>{"0", "3", "4"}));
  const auto& points = plot.GetPoints();
  // Each position axis runs from 0 to 4, so row 3 lies at 3 / 4 = 0.75 on all of them.
  EXPECT_EQ(points[1].position, glm::vec3(0.75f, 0.75f, 0.75f));
  EXPECT_EQ(points[1].color, glm::ivec4(255, 30, 10, 255)) << "missing colour: the default";
  EXPECT_EQ(points[2].color, glm::ivec4(0, 255, 0, 255));
  EXPECT_NE(plot.BuildLabel(points[1]).find("x: </c>3\n"), std::string::npos)
      << plot.BuildLabel(points[1]);
}

// Both radii shrink as points are added, while the pick radius stays larger than the sphere, so a
// point can be grabbed from slightly outside its drawn surface.
TEST(ScatterPlot, SphereAndPickRadiiFollowThePointCount) {
  struct Case {
    size_t count;
    float sphere, pick;
  };
  for (const Case& c : {Case{1000, 0.002f, 0.008f}, Case{4, 0.025f, 0.0275f}}) {
    auto v = std::make_shared<MVD::FloatColumn>("v");
    Dataset table = Table({v});
    for (size_t r = 0; r < c.count; ++r) v->SetValue(std::to_string(r), std::to_string(r));
    // Declared before the plot so that it is destroyed after it, because the plot holds a pointer
    // to it.
    GeometryRenderer renderer(0);
    Visualization plot(nullptr, &renderer, table);
    plot.BuildPoints();
    // Building fills the plot's own list; the renderer's spheres are checked only after this call.
    plot.Update();
    ASSERT_EQ(renderer.GetSphereIndices().size(), c.count);
    // The sphere list holds indices into the vertex list, and the radius is stored as the vertex
    // size.
    EXPECT_FLOAT_EQ(renderer.GetVertices()[renderer.GetSphereIndices()[0]].size, c.sphere);
    EXPECT_FLOAT_EQ(Visualization::PickRadius(c.count), c.pick);
    const auto* handle = dynamic_cast<InteractivePoint*>(plot.GetPoints()[0].object.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_FLOAT_EQ(handle->GetInteractionRadius(), c.pick);
    EXPECT_EQ(handle->m_priority, 1);
    // Haptic feedback depends on the point count: on for 4 points, off for 1000.
    EXPECT_EQ(handle->m_hapticFeedback, c.count < 30);
  }
}

// Runs the same rules through the hooks of the interactive handles. The boolean passed to the
// hover hooks tells the two hands apart, here true for hand A and false for hand B.
TEST(ScatterPlot, TwoHandsHoverAndReleaseSelectAndPressElsewhereDeselects) {
  auto v = std::make_shared<MVD::FloatColumn>("v");
  Dataset table = Table({v});
  for (const char* key : {"0", "1", "2"}) v->SetValue(key, key);
  Visualization plot(nullptr, nullptr, table);
  plot.BuildPoints();
  std::vector<std::string> selected, hovered;
  plot.SetPointSelectedCallback([&](const VisualizationPoint& p) { selected.push_back(p.key); });
  plot.SetPointHoveredCallback([&](const VisualizationPoint& p) { hovered.push_back(p.key); });
  // The handles' hooks are the plot's handlers.
  const auto object = [&](size_t k) { return plot.GetPoints()[k].object; };
  // The expected lists are the complete logs up to and including that step, so an extra callback
  // shows up at the step that caused it.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> hovered, selected;
    bool selection;
  };
  // The steps share one plot and depend on their order. Hand B leaving point 1 reports an empty
  // key, yet hand A still hovers point 0, so the release there selects it. Hand A never leaves
  // point 0, which is why a later release on it selects it again.
  const std::vector<Step> steps = {
      {"hand A hovers 0", [&] { object(0)->m_onHoverEnter(true); }, {"0"}, {}, false},
      {"hand B hovers 1", [&] { object(1)->m_onHoverEnter(false); }, {"0", "1"}, {}, false},
      {"hand B leaves 1", [&] { object(1)->m_onHoverExit(false); }, {"0", "1", ""}, {}, false},
      {"release on 0 selects it", [&] { object(0)->m_onDragEnd(); }, {"0", "1", ""}, {"0"}, true},
      {"hovering 2 while selected changes nothing",
       [&] { object(2)->m_onHoverEnter(true); },
       {"0", "1", ""},
       {"0"},
       true},
      {"release on unhovered 2 deselects",
       [&] { object(2)->m_onDragEnd(); },
       {"0", "1", ""},
       {"0", ""},
       false},
      {"release on 0 again reselects it",
       [&] { object(0)->m_onDragEnd(); },
       {"0", "1", ""},
       {"0", "", "0"},
       true},
      {"a press elsewhere deselects",
       [&] { object(1)->m_onDeselect(); },
       {"0", "1", ""},
       {"0", "", "0", ""},
       false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(hovered, step.hovered) << step.what;
    EXPECT_EQ(selected, step.selected) << step.what;
    EXPECT_EQ(plot.HasSelection(), step.selection) << step.what;
  }
}

// A class of its own because GoogleTest does not allow TEST and TEST_F in one suite, and
// ScatterPlot already uses TEST. The base supplies the database.
class ScatterPlotStore : public MetaTest::Database {};

TEST_F(ScatterPlotStore, StoredAxesAreCheckedAgainstTheTable) {
  std::vector<std::shared_ptr<MVD::Column>> columns;
  // The columns can stay empty, as only their number matters when the axis indices are checked.
  for (int c = 0; c < 4; ++c) columns.push_back(std::make_shared<MVD::FloatColumn>());
  Visualization plot(nullptr, nullptr, Table(columns));
  // Moves the x axis off its default, so that the loads below show whether they changed anything.
  plot.SetAxisIndex(3, 0);
  plot.LoadAxisIndices(db);  // no record: unchanged
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(3, 1, 2, 3));
  ASSERT_TRUE(db.PutExperimentValue("mvdAxisIndex", glm::ivec4(0)));
  plot.LoadAxisIndices(db);  // all zero: as absent
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(3, 1, 2, 3));
  // Column 5 does not exist in a table of four, so the x axis falls back to its own index 0 and
  // not to the 3 it had before.
  ASSERT_TRUE(db.PutExperimentValue("mvdAxisIndex", glm::ivec4(5, 1, 2, 3)));
  plot.LoadAxisIndices(db);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, 2, 3));
  // The entries are judged one by one: 2 and 0 are valid, -1 is kept as an unset axis, and 9 is
  // replaced by the z axis's own index 2.
  ASSERT_TRUE(db.PutExperimentValue("mvdAxisIndex", glm::ivec4(2, -1, 9, 0)));
  plot.LoadAxisIndices(db);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(2, -1, 2, 0));
}

TEST(ScatterPlot, ClearingTheDataEmptiesEveryCopyOfTheTable) {
  auto v = std::make_shared<MVD::FloatColumn>("v");
  Dataset table = Table({v});
  v->SetValue("0", "1");
  Visualization plot(nullptr, nullptr, table);
  plot.BuildPoints();
  // The columns are shared, so clearing through the plot also empties the table held here and any
  // other copy of it.
  plot.ClearData();
  EXPECT_TRUE(plot.GetPoints().empty());
  EXPECT_TRUE(table.GetColumns()[0]->GetNumbers().empty());
  // A cleared column reports a maximum of 0, unlike one that holds only a missing value, which
  // reports the lowest float.
  EXPECT_EQ(v->GetMax(), 0.0f);
}

}  // namespace
