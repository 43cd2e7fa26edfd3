// What a stored measurement becomes on a page: the derived measures, the
// label text, the table's bytes, and the file stem made from a project name.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Foundation/RayCaster/RayCasterResults.h"

namespace {

using namespace RayCasterResults;

// Feeds one fixed set of measures and a calibration through Derive and checks the numbers, then
// passes them to ResultText, TableHeader and TableRow and checks the exact bytes. The expected
// values are worked out again in double from the same inputs, once for the sample weight
// calibration and once for the density ratio. Label text is UTF-8 while the table is cp1252, so
// the same unit is expected as different bytes in each. The last test covers project names, which
// become a table field and a file stem under separate rules.
Measures SomeMeasures() {
  Measures m;
  m.averageThickness = 20.0f;
  m.averageGrayLevel = 150.0f;
  m.porosity = 0.25f;
  m.siteGrayLevelSum = 3.0e6;
  m.crossSectionalArea = 1.0e-9f;
  m.bandVoxelCount = 40000.0;
  m.bandGrayLevelSum = 4.5e6;
  return m;
}

Calibration SomeCalibration(const std::string& unit) {
  Calibration c;
  c.unit = unit;
  // One voxel is 0.5 x 0.5 x 1 = 0.25 cubic units, the factor in every volume expected below.
  c.voxelSize = glm::vec3(0.5f, 0.5f, 1.0f);
  c.dimensions = glm::ivec3(64, 64, 64);
  c.totalGrayLevel = 12000000;
  c.sampleWeight = 0.002f;
  // Selects the sample weight path, so the zero ratio below is not used until a test turns this
  // on.
  c.useDensityRatio = false;
  c.densityRatio = 0.0f;
  return c;
}

TEST(RayCasterResultsDerived, UnitsTableAndBothCalibrations) {
  struct Case {
    const char* unit;
    double J;  // cubic centimetres per voxel of 0.25 unit^3
    double P;
  };
  // One nm is 1e-7 cm, so its cube gives 0.25e-21. An empty or unknown unit counts as centimetres
  // for the volume but as micrometres, factor 1, for the thickness.
  const Case cases[] = {{"nm", 0.25e-21, 0.001}, {"\xCE\xBCm", 0.25e-12, 1.0},
                        {"mm", 0.25e-3, 1000.0}, {"cm", 0.25, 10000.0},
                        {"m", 0.25e6, 1e6},      {"", 0.25, 1.0},
                        {"furlong", 0.25, 1.0}};
  const Measures m = SomeMeasures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Calibration cal = SomeCalibration(c.unit);
    Derived d = Derive(m, cal);
    // Compared as a quotient, because the values run from 0.25e-21 to 0.25e6 and no single
    // absolute tolerance would suit them.
    EXPECT_NEAR(d.voxelVolume / c.J, 1.0, 1e-6);
    EXPECT_EQ(d.micrometres, c.P);
    const double bandVolume = c.J * m.bandVoxelCount;
    EXPECT_NEAR(d.bandVolume / bandVolume, 1.0, 1e-6);
    // Sample weight calibration.
    const double W = 12000000.0;
    // Weight per gray level times the band's gray levels: 0.002 / 12000000 * 4.5e6 = 0.00075 g.
    const double bandMass = 0.002 / W * m.bandGrayLevelSum;
    EXPECT_NEAR(d.bandMass / bandMass, 1.0, 1e-6);
    EXPECT_NEAR(d.sampleWeight, 0.002, 1e-9);
    const double grayPerArea = m.siteGrayLevelSum / m.crossSectionalArea;
    EXPECT_NEAR(d.grayPerArea / grayPerArea, 1.0, 1e-6);
    const double basis = 0.002 / W * grayPerArea;
    EXPECT_NEAR(d.basisWeight / basis, 1.0, 1e-6);
    EXPECT_NEAR(d.density / (bandMass / bandVolume), 1.0, 1e-5);
    // Thickness in micrometres times porosity, over basis weight. For mm that is 20 * 1000 * 0.25
    // / 500000 = 0.01.
    EXPECT_NEAR(d.capacity / (20.0 * c.P * 0.25 / basis), 1.0, 1e-5);
    // The ratio this site implies, then the ratio calibration with it
    // gives the same band mass back.
    const double ratio = d.impliedRatio;
    // Taken before d is overwritten by the second Derive. It is narrowed to float on the way in,
    // hence the wider tolerance after it.
    cal.useDensityRatio = true;
    cal.densityRatio = static_cast<float>(ratio);
    d = Derive(m, cal);
    EXPECT_NEAR(d.bandMass / bandMass, 1.0, 1e-5);
    const double u = 64.0 * 64.0 * 64.0;
    EXPECT_NEAR(d.sampleWeight / (W / u * ratio * u * c.J), 1.0, 1e-5);
  }
}

TEST(RayCasterResultsLabel, TextsAreByteExact) {
  Measures m = SomeMeasures();
  const Derived d = Derive(m, SomeCalibration("\xCE\xBCm"));
  const std::string text = ResultText(m, d, "\xCE\xBCm");
  // The 40 are bytes, not characters: the micro sign takes two of them.
  EXPECT_EQ(text.substr(0, 40), "Average Thickness: 20.000000 \xCE\xBCm\nBasis W");
  EXPECT_NE(text.find(" g/m\xC2\xB2\nAverage Porosity: 0.250000\nVolumetric Density: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" g/cc\nCapacity: "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), " cc/g");

  // Without a unit the thickness line ends in a bare space, while the other lines spell out
  // "unknown unit".
  const std::string unknown = ResultText(m, Derive(m, SomeCalibration("")), "");
  EXPECT_NE(unknown.find("Average Thickness: 20.000000 \nBasis Weight: "), std::string::npos);
  EXPECT_NE(unknown.find(" g/unknown unit\xC2\xB2\n"), std::string::npos) << unknown;
  EXPECT_EQ(unknown.substr(unknown.size() - 15), " unknown unit/g");
}

TEST(RayCasterResultsLabel, NonFiniteNumbersAreEmptyFields) {
  // An empty band and a zero area: every quotient by them is not finite.
  Measures m = SomeMeasures();
  // The zeros reach different quotients: the empty band leads to 0 / 0, and the zero area to 3e6 /
  // 0, so both NaN and infinity can arise.
  m.bandVoxelCount = 0.0;
  m.bandGrayLevelSum = 0.0;
  m.crossSectionalArea = 0.0f;
  Calibration cal = SomeCalibration("mm");
  cal.totalGrayLevel = 0;
  const Derived d = Derive(m, cal);
  const std::string text = ResultText(m, d, "mm");
  for (const char* bad : {"nan", "inf", "NaN", "INF"}) {
    EXPECT_EQ(text.find(bad), std::string::npos) << text;
  }
  // The number is left out but the spaces on either side of it stay, hence two in a row.
  EXPECT_NE(text.find("Basis Weight:  g/m"), std::string::npos) << text;
  EXPECT_NE(text.find("Volumetric Density:  g/cc"), std::string::npos) << text;
  const std::string row = TableRow("p", 1, m, d, 0);
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(row.find(bad), std::string::npos) << row;
  EXPECT_EQ(TableNumber(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(TableNumber(-std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(LabelNumber(std::numeric_limits<double>::infinity()), "");
}

TEST(RayCasterResultsTable, HeadersAndRowBytes) {
  const std::string micro = TableHeader("\xCE\xBCm");
  // In cp1252 the superscript two and the micro sign are single bytes, B2 and B5, although the
  // unit was passed in as UTF-8.
  EXPECT_NE(micro.find("Basis Weight (g/m\xB2)"), std::string::npos);
  EXPECT_NE(micro.find("Average Thickness (\xB5m)"), std::string::npos);
  EXPECT_NE(micro.find("Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional Area"),
            std::string::npos);
  // Column eight is empty, and rows must leave the same gap. Here no space follows the comma after
  // the area column, unlike in the header for a known unit.
  EXPECT_EQ(TableHeader(""),
            "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (unknown "
            "Unit), Average Porosity, Volumetric Density (g/unknown unit), Capacity (unknown "
            "unit/g), , Average Gray Level, Gray Level Sum, Cross-Sectional Area (unknown "
            "Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level "
            "Sum");
  const Measures m = SomeMeasures();
  const std::string row = TableRow("sheet", 3, m, Derive(m, SomeCalibration("mm")), 12000000);
  EXPECT_EQ(row.substr(0, 10), "sheet, 3, ");
  EXPECT_NE(row.find(", 20, 0.25, "), std::string::npos) << row;
  // 3e+15 is 3e6 / 1e-9. The gray level sum at the end is an integer and is written in full, not
  // as 1.2e+07.
  EXPECT_NE(row.find(", , 150, 3e+06, 1e-09, 3e+15, 0.002, 12000000"), std::string::npos) << row;
}

TEST(RayCasterResultsTable, ProjectNamesBecomeSafeFieldsAndStems) {
  struct Case {
    const char* name;
    const char* field;  // cp1252 bytes as written in the table
    const char* stem;
  };
  // A comma, quote or newline puts the field in quotes, with inner quotes doubled. In the stem
  // only slashes, backslashes and leading dots turn into underscores. Characters outside cp1252
  // and broken UTF-8 become '?' in the field but stay as they are in the stem.
  const Case cases[] = {
      {"sheet", "sheet", "sheet"},
      {"../x,=1", "\"../x,=1\"", "___x,=1"},
      {"a/b\\c", "a/b\\c", "a_b_c"},
      {"..hidden", "..hidden", "__hidden"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"two\nlines", "\"two\nlines\"", "two\nlines"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xCE\xBC\xE6\x97\xA5", "\xB5?", "\xCE\xBC\xE6\x97\xA5"},
      {"bad\xFF", "bad?", "bad\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextField(ToCp1252(c.name)), c.field);
    EXPECT_EQ(SafeFileStem(c.name), c.stem);
  }
  // The explicit length keeps the zero byte, which a plain C string in the table above would end
  // at.
  EXPECT_EQ(SafeFileStem(std::string("a\0b", 3)), "a_b");
  // Long stems are cut to 200 bytes.
  EXPECT_EQ(SafeFileStem(std::string(300, 'x')).size(), 200u);
}

}  // namespace
