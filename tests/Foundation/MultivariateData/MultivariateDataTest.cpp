// Multivariate tables (typed columns keyed by row text) and the points of
// their scatter plots: axis scaling, the colour ramp, the colour callback and
// the pointing that selects and hovers rows.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/MultivariateData/Visualization.h"

namespace {

using MVD::Dataset;
using MVD::Visualization;
using MVD::VisualizationPoint;

Dataset Table(std::vector<std::shared_ptr<MVD::Column>> columns) { return Dataset("t", columns); }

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
  for (const Case& c : cases) {
    MVD::FloatColumn f("f");
    MVD::IntColumn i;
    f.SetValue("k", c.text);
    i.SetValue("k", c.text);
    EXPECT_EQ(f.GetNumbers().at(0).second, c.floatValue) << "'" << c.text << "'";
    EXPECT_EQ(i.GetNumbers().at(0).second, static_cast<float>(c.intValue)) << "'" << c.text << "'";
    // A missing value never widens the range.
    if (c.floatValue == MVD::kMissingFloat) {
      EXPECT_EQ(f.GetMax(), -3.4028235e38f) << c.text;
    }
  }
  MVD::FloatColumn f;
  f.SetValue("a", "2.9");
  f.SetValue("b", "-2.9");
  EXPECT_EQ(f.GetValueAsInt("a"), 2);
  EXPECT_EQ(f.GetValueAsInt("b"), -2);
  EXPECT_THROW(f.GetValueAsInt("c"), std::out_of_range);
  MVD::StringColumn s;
  s.SetValue("a", "nucleus");
  s.SetValue("b", "axon");
  s.SetValue("c", "nucleus");
  EXPECT_EQ(s.GetMax(), 1.0f);
  EXPECT_EQ(s.GetCategories().at("nucleus"), 1);
  EXPECT_THROW(s.GetValueAsInt("a"), std::invalid_argument);
}

TEST(MultivariateDataset, RowsReplaceByKeyAndCopiesShareTheirColumns) {
  auto id = std::make_shared<MVD::FloatColumn>("Mask ID");
  auto volume = std::make_shared<MVD::FloatColumn>("Volume");
  Dataset table = Table({id, volume});
  Dataset copy = table;
  EXPECT_FALSE(table.IsModified());
  table.AddRow("4", {"4", "10.5"});
  table.AddRow("4", {"4", "12.0"});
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
  Dataset table = Table({x, flat, x, colour});
  for (const char* key : {"a", "b", "c"}) flat->SetValue(key, "3");
  x->SetValue("a", "10");
  x->SetValue("b", "20");
  x->SetValue("c", "30");
  colour->SetValue("a", "10");
  colour->SetValue("b", "20");
  colour->SetValue("c", "30");
  Visualization plot(nullptr, nullptr, table);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, 2, 3));
  plot.BuildPoints();
  const std::vector<VisualizationPoint>& points = plot.GetPoints();
  ASSERT_EQ(points.size(), 3u);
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
  plot.SetAxisIndex(1, 7);
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, 2, 3));
  plot.SetData(Table({x, flat}));
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(0, 1, -1, -1));
}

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
  plot.SetAxisIndex(0, 3);
  plot.BuildPoints();
  EXPECT_EQ(asked, std::vector<std::string>{"Mask ID"});
  EXPECT_FALSE(plot.GetUsesDefaultColors());
  EXPECT_EQ(plot.GetPoints()[1].color, glm::ivec4(1, 2, 3, 0));
}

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
  plot.Release(99);  // no such point
  EXPECT_EQ(selected.size(), 3u);
}

}  // namespace
