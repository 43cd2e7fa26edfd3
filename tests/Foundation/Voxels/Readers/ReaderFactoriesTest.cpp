// Every reader factory over fixtures written by the real libraries (libtiff,
// libpng, libjpeg, pydicom's files, nibabel, mrcfile, h5py, zarr) and the
// stand-in vendor libraries: what each hands back, and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ReaderFactories.h"
#include "Medical/MedicalTestSupport.h"
#include "ReaderTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "containers/ContainerTestSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::TempDir;
using VelmoraTest::WriteFileBytes;

namespace {

// gtest runs SetUp once before the first test suite, so the settings are in place when the
// fixtures and factories need them.
class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The folder must exist before XDG_DATA_HOME is pointed at it, and the variable must be set
    // before ConfigManager starts, so that settings kept under the data folder do not touch the
    // user's own.
    m_dir = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", (m_dir->Path() / "data").c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    ConfigManager::SetStringVariable("nd2LibraryPath", FAKE_ND2);
    ConfigManager::SetStringVariable("slideBookLibraryPath", FAKE_SLIDEBOOK);
    ConfigManager::SetStringVariable("oirLibraryPath", FAKE_IDAL);
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<TempDir> m_dir;
};
// Registered while globals are initialised, before the tests start. gtest takes ownership of the
// environment, so this pointer must not be deleted.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// A failed ASSERT leaves only this helper; the caller carries on, and later tests then miss the
// fixture.
void Python(const std::string& code) {
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 -c " + ContainerTest::Quote(code) + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

// The fixtures, written once for the suite.
class Factories : public ::testing::Test {
 protected:
  // Writing these files starts many Python processes, so it is done once and the tests share the
  // result. They must only read from the folder, as a changed file would affect whichever test
  // runs next.
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    const TempDir& dir = *s_dir;
    ReaderTest::TiffLayout tiff;
    tiff.pages = 3;
    ReaderTest::WriteTiff(dir / "one.tif", tiff);
    // The layout is reused: one.tif has three pages in one file, s0.tif and s1.tif have one page
    // each, so the single-file and the stack factory are told apart by depths 3 and 2.
    tiff.pages = 1;
    ReaderTest::WriteTiff(dir / "s0.tif", tiff);
    ReaderTest::WriteTiff(dir / "s1.tif", tiff);
    ReaderTest::WritePng(dir / "p0.png", 13, 11, 0, 8);
    ReaderTest::WritePng(dir / "p1.png", 13, 11, 0, 8, 1);
    ReaderTest::WriteJpeg(dir / "j0.jpg", 13, 11, 1);
    WriteFileBytes(dir / "b0.bmp", ReaderTest::BuildBmp(9, 5, 24, 0, 0, [](int x, int y) {
                     return static_cast<uint32_t>(x * 20 + y);
                   }));
    fs::copy_file(MedicalTest::PydicomFile("CT_small.dcm"), dir / "ct.dcm");
    // The blank line ends the NRRD header, and the 24 bytes after it are exactly 4 * 3 * 2 voxels
    // of uint8.
    WriteFileBytes(dir / "v.nrrd", "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 4 3 2\nencoding: raw\n\n" +
                                       std::string(24, '\x07'));
    // numpy's shape is z, y, x, so (5, 6, 7) must come back as the size 7 x 6 x 5. The samples are
    // int16, yet the table below expects the reader to report UINT16.
    Python("import mrcfile, numpy as np\n"
           "with mrcfile.new('" + (dir / "v.mrc").string() + "') as m:\n"
           "    m.set_data(np.arange(5*6*7, dtype=np.int16).reshape(5, 6, 7))\n");
    MedicalTest::MakeNifti(dir, "float32", "f.nii");
    MedicalTest::MakeNifti(dir, "int16-negative", "i.nii");
    ContainerTest::RunWriter("hdf5_fixtures.py",
                             "imaris " + ContainerTest::Quote((dir / "v.ims").string()) +
                                 " '{\"size\":[40,30,12],\"levels\":2}'");
    ContainerTest::RunWriter("hdf5_fixtures.py", "tcf " + ContainerTest::Quote((dir / "v.tcf").string()) +
                                                     " '{\"size\":[32,20,6],\"frames\":2}'");
    WriteFileBytes(dir / "bad.tcf", "not a container");
    ContainerTest::RunWriter("czi_fixtures.py",
                             ContainerTest::Quote((dir / "v.czi").string()) +
                                 " '{\"pixelType\":\"Gray8\",\"tiles\":[{\"x\":0,\"y\":0,\"w\":24,\"h\":16}]}'");
    ContainerTest::RunWriter("lif_fixtures.py", ContainerTest::Quote((dir / "v.lif").string()) + " '{}'");
    WriteFileBytes(dir / "v.nd2",
                   R"({"attributes": {"widthPx": 40, "heightPx": 30, "bitsPerComponentInMemory": 16},
                       "metadata": {"channels": [{"volume": {"axesCalibration": [0.5, 0.5, 2]}}]},
                       "loops": [["ZStackLoop", 6]]})");
    WriteFileBytes(dir / "v.sld", R"({"captures": [{"width": 8, "height": 8}]})");
    WriteFileBytes(dir / "v.oir", R"({"imageSize": [8, 8], "channels": [{"id": "C1", "depth": 1}]})");
    // Writes a store of two levels, each half the size of the one before, with multiscales
    // metadata that names the axes z, y, x; shape (8, 32, 32) is thus size 32 x 32 x 8. v3.zarr
    // gets nothing but a format 3 group file and serves the refusal test.
    Python("import zarr, numpy as np, json, os\n"
           "p = '" + (dir / "v.zarr").string() + "'\n"
           "g = zarr.open_group(zarr.DirectoryStore(p), mode='w')\n"
           "g.create_dataset('0', data=np.arange(8*32*32, dtype=np.uint16).reshape(8, 32, 32), chunks=(4, 16, 16))\n"
           "g.create_dataset('1', data=np.zeros((4, 16, 16), dtype=np.uint16), chunks=(4, 16, 16))\n"
           "axes = [{'name': a, 'type': 'space'} for a in 'zyx']\n"
           "ds = [{'path': str(k), 'coordinateTransformations': [{'type': 'scale', 'scale': [2**k]*3}]} for k in range(2)]\n"
           "g.attrs['multiscales'] = [{'version': '0.4', 'axes': axes, 'datasets': ds}]\n"
           "os.makedirs(p.replace('v.zarr', 'v3.zarr'))\n"
           "open(p.replace('v.zarr', 'v3.zarr') + '/zarr.json', 'w').write(json.dumps({'zarr_format': 3, 'node_type': 'group'}))\n");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // Usable only between SetUpTestSuite and TearDownTestSuite, since it dereferences s_dir.
  static std::string P(const std::string& name) { return (*s_dir / name).string(); }
  // Static because gtest builds a new fixture object for each test, while the files have to last
  // for the whole suite.
  static TempDir* s_dir;
};
TempDir* Factories::s_dir = nullptr;

// A size of zero means that the exact size is not pinned and only has to be positive on each axis.
// open is a callable so that the factory runs inside the loop, under the row's trace and exception
// check.
struct Row {
  const char* factory;
  std::function<DataProvider()> open;
  glm::ivec3 size;
  ProjectIO::DataType type;
  bool arbitraryReads;  // each reader's own answer
};

TEST_F(Factories, EachFactoryBuildsItsReader) {
  const std::vector<Row> rows = {
      {"OpenTIFF", [] { return OpenTIFF(P("one.tif")); }, {13, 11, 3}, ProjectIO::UINT8, false},
      {"OpenTIFFs", [] { return OpenTIFFs({P("s0.tif"), P("s1.tif")}, false); }, {13, 11, 2}, ProjectIO::UINT8, false},
      {"OpenPNGs", [] { return OpenPNGs({P("p0.png"), P("p1.png")}); }, {13, 11, 2}, ProjectIO::UINT8, false},
      {"OpenJPEGs", [] { return OpenJPEGs({P("j0.jpg")}); }, {13, 11, 1}, ProjectIO::UINT8, false},
      {"OpenBMPs", [] { return OpenBMPs({P("b0.bmp")}); }, {9, 5, 1}, ProjectIO::UINT8, false},
      {"OpenDICOMs", [] { return OpenDICOMs({P("ct.dcm")}); }, {128, 128, 1}, ProjectIO::UINT16, false},
      {"OpenMRC", [] { return OpenMRC(P("v.mrc")); }, {7, 6, 5}, ProjectIO::UINT16, false},
      {"OpenNRRD", [] { return OpenNRRD(P("v.nrrd"), false); }, {4, 3, 2}, ProjectIO::UINT8, false},
      {"OpenNIFTI", [] { return OpenNIFTI(P("i.nii")); }, {0, 0, 0}, ProjectIO::UINT16, false},
      {"OpenHDF5", [] { return OpenHDF5(P("v.ims")); }, {40, 30, 12}, ProjectIO::UINT16, true},
      {"OpenTCF", [] { return OpenTCF(P("v.tcf")); }, {32, 20, 6}, ProjectIO::UINT16, true},
      {"OpenCZI", [] { return OpenCZI(P("v.czi")); }, {24, 16, 1}, ProjectIO::UINT8, false},
      {"OpenLIF", [] { return OpenLIF(P("v.lif")); }, {16, 12, 3}, ProjectIO::UINT8, false},
      {"OpenNd2", [] { return OpenNd2(P("v.nd2")); }, {40, 30, 6}, ProjectIO::UINT16, false},
      {"Open3i", [] { return Open3i(P("v.sld")); }, {8, 8, 1}, ProjectIO::UINT16, false},
      {"OpenOlympus", [] { return OpenOlympus(P("v.oir")); }, {8, 8, 1}, ProjectIO::UINT8, true},
      {"OpenZarrStore", [] { return OpenZarrStore(P("v.zarr")); }, {32, 32, 8}, ProjectIO::UINT16, true},
      {"OpenZarr", [] { return OpenZarr(P("v.zarr") + "/.zattrs"); }, {32, 32, 8}, ProjectIO::UINT16, true},
      {"OpenEmptyReader", [] { return OpenEmptyReader({5, 6, 7}, ProjectIO::SingleChannel, ProjectIO::UINT32); },
       {5, 6, 7}, ProjectIO::UINT32, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.factory);
    // A new recorder for each row, alive before the factory is called, so that a message box
    // raised while opening goes to it.
    ReaderTest::BoxRecorder boxes;
    DataProvider provider;
    // The provider is declared outside and assigned here, because a variable declared inside the
    // macro would end with it.
    ASSERT_NO_THROW(provider = row.open());
    ASSERT_TRUE(provider.Valid());
    const glm::ivec3 size = provider.GetSize();
    if (row.size != glm::ivec3(0)) {
      EXPECT_EQ(size, row.size) << size.x << " " << size.y << " " << size.z;
    } else {
      EXPECT_TRUE(glm::all(glm::greaterThan(size, glm::ivec3(0))));
    }
    EXPECT_EQ(provider.GetDataType(), row.type);
    EXPECT_EQ(provider.HasSupportOfArbitraryReads(), row.arbitraryReads);
    // Only OpenHDF5 hands out the native reader; OpenTCF must give null even though its fixture is
    // written by the same HDF5 script.
    EXPECT_EQ(provider.GetNativeHDF5Reader() != nullptr, std::string(row.factory) == "OpenHDF5");
    // A plane of each reads.
    EXPECT_TRUE(provider.ReadBlock({0, 0, 0}, {size.x, size.y, 1}, 0).Valid());
  }
}

// These refusals come back as providers whose Valid() is false, not as exceptions. They cover
// missing paths, a TIFF passed as a store, a file that is no container, and a format 3 store named
// by its folder and by its zarr.json.
TEST_F(Factories, RefusalsGiveEmptyProviders) {
  ReaderTest::BoxRecorder boxes;
  EXPECT_FALSE(OpenZarrStore(P("missing.zarr")).Valid());
  EXPECT_FALSE(OpenZarrStore(P("one.tif")).Valid());
  EXPECT_FALSE(OpenZarr(P("v3.zarr")).Valid());
  EXPECT_FALSE(OpenZarr(P("v3.zarr") + "/zarr.json").Valid());
  EXPECT_FALSE(OpenTCF(P("bad.tcf")).Valid());
  EXPECT_FALSE(OpenTCF(P("missing.tcf")).Valid());
}

TEST_F(Factories, EmptyListsAreRefusedNamingTheFactory) {
  ReaderTest::ExpectRefusedList([] { OpenTIFFs({}, true); }, "OpenTIFFs");
  ReaderTest::ExpectRefusedList([] { OpenPNGs({}); }, "OpenPNGs");
  ReaderTest::ExpectRefusedList([] { OpenJPEGs({}); }, "OpenJPEGs");
  ReaderTest::ExpectRefusedList([] { OpenBMPs({}); }, "OpenBMPs");
  ReaderTest::ExpectRefusedList([] { OpenDICOMs({}); }, "OpenDICOMs");
}

// In contrast to the Zarr and TCF refusals, an error raised while a TIFF stack or DICOM list is
// opened reaches the caller, who has to catch it. The missing TIFF stands first in its list, with
// a good file after it.
TEST_F(Factories, ExceptionsOfTheOpeningCallPassThrough) {
  EXPECT_THROW(OpenTIFFs({P("missing.tif"), P("s0.tif")}, false), std::exception);
  EXPECT_THROW(OpenDICOMs({P("one.tif")}), std::runtime_error);
}

// An empty reader still makes a valid provider: it has no voxels by default but reports a type,
// one channel and one frame. Valid() therefore tells it apart from a refused file.
TEST_F(Factories, EmptyReaderDefaults) {
  const DataProvider none = OpenEmptyReader();
  ASSERT_TRUE(none.Valid());
  EXPECT_EQ(none.GetSize(), glm::ivec3(0));
  EXPECT_EQ(none.GetChannelsCount(), ProjectIO::SingleChannel);
  EXPECT_EQ(none.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(none.GetFrameCount(), 1);
  EXPECT_EQ(OpenEmptyReader({2, 2, 2}, ProjectIO::SingleChannel, ProjectIO::UINT16).GetFrameCount(), 1);
}

TEST_F(Factories, FloatNiftiGivesAUsableProvider) {
  // Float data is kept as floats: nothing to refuse, nothing to tell.
  ReaderTest::BoxRecorder boxes;
  // The recorder above must exist before this call, or a notification raised while opening would
  // go unseen.
  DataProvider provider = OpenNIFTI(P("f.nii"));
  EXPECT_FALSE(boxes.Shown("Notification", "Data type is not yet supported."));
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 4, 2));
  EXPECT_EQ(provider.GetDataType(), ProjectIO::FLOAT);
  const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(4, 4, 1), 0);
  ASSERT_TRUE(plane.Valid());
  // The raster has to be of the float type as well, so that a provider reporting FLOAT cannot hand
  // out converted samples.
  EXPECT_EQ(plane.GetDataType(), Raster::RF);
}

TEST_F(Factories, ImarisLevelOneIsReadThroughTheProvider) {
  DataProvider provider = OpenHDF5(P("v.ims"));
  ASSERT_TRUE(provider.Valid());
  ASSERT_EQ(provider.GetResolutionLayersCount(), 2);
  // Half of the 40 x 30 x 12 volume on each axis. The same box also fits inside level 0, where it
  // covers one corner, so both reads below are valid requests.
  const glm::ivec3 level1(20, 15, 6);
  const Raster one = provider.ReadBlockAtResolution({0, 0, 0}, level1, 0, 1);
  const Raster zero = provider.ReadBlockAtResolution({0, 0, 0}, level1, 0, 0);
  ASSERT_TRUE(one.Valid());
  ASSERT_TRUE(zero.Valid());
  // The raw file beside v.ims holds level 1 as h5py reads it, at 2 bytes a voxel.
  const ContainerTest::Volume h5 = ContainerTest::LoadVolume(P("v.ims") + ".r1t0c0.raw", level1, 2);
  std::string rows, rowsZero;
  for (int z = 0; z < level1.z; ++z) {
    for (int y = 0; y < level1.y; ++y) {
      // Rows in a raster may be padded, so each one is found by the aligned line size and only its
      // 20 * 2 = 40 bytes of voxels are copied. Both rasters have the same size and type, so one
      // stride serves both.
      const size_t at = (static_cast<size_t>(z) * level1.y + y) * one.GetScanLineSizeAligned();
      rows.append(reinterpret_cast<const char*>(one.GetData()) + at, level1.x * 2);
      rowsZero.append(reinterpret_cast<const char*>(zero.GetData()) + at, level1.x * 2);
    }
  }
  // Compared inside EXPECT_TRUE so that a failure prints the message and not 3600 bytes of binary
  // data.
  EXPECT_TRUE(rows == h5.bytes) << "level 1 differs from h5py's data";
  // Catches a provider that ignores the level it is asked for and returns the same data for both.
  EXPECT_FALSE(rowsZero == rows) << "level 0 reads as level 1";
}

}  // namespace
