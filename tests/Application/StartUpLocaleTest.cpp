// Numbers in stored settings, Zarr metadata, multivariate tables and text
// boxes read the same whatever locale the user runs the engine in: the
// engine's start-up installs the user's locale, here one that writes 0.5 as
// "0,5" (de_DE, built for the test), and every value must still equal its
// value in the C locale.

#include <gtest/gtest.h>
#include <leveldb/options.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Application/FileSystemSetup.h"
#include "Foundation/MultivariateData/Dataset.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/DecimalCommaLocale.h"
#include "SBFramework/SBGUI/Label.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class SampleProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
};

// Everything read, from files and settings written the same way each time.
struct Readings {
  std::vector<glm::dvec2> thresholds;  // windows from stored render settings
  std::vector<float> fill;             // voxels of a Zarr level without chunks
  glm::vec3 voxelSize{0.0f};           // from the Zarr scale
  std::vector<float> table;            // a multivariate CSV column
  std::vector<std::string> tableText;  // the same values written back as text
  float textBox = 0.0f;                // typed into a numeric text box
};

// One OME-Zarr level of 32-bit floats whose chunks are all missing: every
// voxel is the fill value of the .zarray.
void WriteZarr(const fs::path& root) {
  fs::create_directories(root / "0");
  VelmoraTest::WriteFileBytes(
      root / ".zattrs", R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},)"
                        R"({"name":"y","type":"space"},{"name":"x","type":"space"}],)"
                        R"("datasets":[{"path":"0","coordinateTransformations":)"
                        R"([{"type":"scale","scale":[2.5,0.5,0.25]}]}]}]})");
  VelmoraTest::WriteFileBytes(
      root / "0" / ".zarray",
      R"({"zarr_format":2,"shape":[2,4,4],"chunks":[2,4,4],"dtype":"<f4","compressor":null,)"
      R"("fill_value":0.5,"order":"C","filters":null})");
}

const char* const kCsv =
    "id,intensity\n"
    "1,0.5\n"
    "2,-2.25\n"
    "3,10.125\n";

Readings ReadAll(const fs::path& folder) {
  Readings r;
  fs::create_directories(folder);

  // Thresholds kept as text by the render settings of a project.
  SampleProject project;
  EXPECT_TRUE(MetaTest::Open(project.DB(), folder / "db", MetaTest::NewProjectOptions()));
  EXPECT_TRUE(project.DB().PutExperimentValue("activeRenderer", std::string("R")));
  EXPECT_TRUE(project.DB().PutExperimentValue("renders::R::u_threshold", std::string("-1.5 -0.5")));
  r.thresholds = project.GetThresholds("default", 0, ProjectIO::FLOAT, 1);
  project.DB().Close();

  WriteZarr(folder / "store.zarr");
  ZarrReader reader;
  EXPECT_TRUE(reader.OpenFile((folder / "store.zarr").string()));
  r.voxelSize = reader.GetVoxelDimensions();
  const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 0);
  if (block.Valid() && block.GetDataSize() >= 4 * sizeof(float)) {
    r.fill.resize(4);
    std::memcpy(r.fill.data(), block.GetData(), 4 * sizeof(float));
  }

  // A CSV table split at commas, as the multivariate loader gets its cells.
  auto column = std::make_shared<MVD::FloatColumn>("intensity");
  MVD::Dataset table("cells", {column});
  std::string text = kCsv;
  text = text.substr(text.find('\n') + 1);
  while (!text.empty()) {
    const std::string line = text.substr(0, text.find('\n'));
    text = text.substr(line.size() + 1);
    const size_t comma = line.find(',');
    table.AddRow(line.substr(0, comma), {line.substr(comma + 1)});
  }
  for (const auto& [key, value] : column->GetNumbers()) {
    r.table.push_back(value);
    r.tableText.push_back(column->GetText(key));
  }

  Textbox box;
  box.SetNumeric(true);
  for (char c : std::string("-12.75")) box.InsertCharacter(c);
  r.textBox = box.GetFloat();
  return r;
}

void ExpectSame(const Readings& a, const Readings& b) {
  EXPECT_EQ(a.thresholds, b.thresholds);
  EXPECT_EQ(a.fill, b.fill);
  EXPECT_EQ(a.voxelSize, b.voxelSize);
  EXPECT_EQ(a.table, b.table);
  EXPECT_EQ(a.tableText, b.tableText);
  EXPECT_EQ(a.textBox, b.textBox);
}

TEST(StartUpLocale, NumbersReadTheSameUnderADecimalCommaUserLocale) {
  VelmoraTest::TempDir tmp;
  const Readings inC = ReadAll(tmp / "c");
  // The values themselves, so that equal readings cannot both be wrong.
  const float low = (std::exp(-1.5f) - 0.018315639f) * 1.0186573f;
  const float high = (std::exp(-0.5f) - 0.018315639f) * 1.0186573f;
  EXPECT_EQ(inC.thresholds, (std::vector<glm::dvec2>{{low, high}}));
  EXPECT_EQ(inC.fill, std::vector<float>(4, 0.5f));
  EXPECT_EQ(inC.voxelSize, glm::vec3(0.25f, 0.5f, 2.5f));
  EXPECT_EQ(inC.table, (std::vector<float>{0.5f, -2.25f, 10.125f}));
  EXPECT_EQ(inC.tableText, (std::vector<std::string>{"0.5", "-2.25", "10.125"}));
  EXPECT_EQ(inC.textBox, -12.75f);

  VelmoraTest::DecimalCommaUser user;
  ASSERT_TRUE(user.Available()) << "no de_DE locale could be built (Debian's locales package)";
  BoostInit();
  // The user's locale is in force for text...
  EXPECT_NE(std::locale().name().find("de_DE"), std::string::npos) << std::locale().name();
  const Readings inUserLocale = ReadAll(tmp / "de");
  ExpectSame(inC, inUserLocale);
}

}  // namespace
