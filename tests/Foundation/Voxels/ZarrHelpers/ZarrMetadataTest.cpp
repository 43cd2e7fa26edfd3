// The metadata rules: OME attributes (axes, units, scales, legacy forms,
// series), array documents of both formats, the level ratio rule, and every
// refusal with its message.

#include <filesystem>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "ZarrTestSupport.h"
#include "support/TestSupport.h"

// Checks what ZarrReader makes of metadata alone; no chunk data is written here. Axis and unit
// tests pass JSON strings straight to ParseOmeMetadata through the struct below. The other tests
// build documents with small string builders, pair them with store keys, write them to a temporary
// folder and open that folder. Refusal cases compare the first notification with an exact message,
// so the notification recorder has to exist before the open. Tests that expect success read the
// levels, tree K and series path back from the reader.
struct ZarrReaderParsers {
  // Text that does not parse is reported as a test failure, but the value is still handed to the
  // reader. The result is the reader's own verdict, which callers assert on.
  static bool Ome(ZarrReader& reader, const std::string& json) {
    Json::Value value;
    EXPECT_TRUE(Zarr::JsonAccess::Parse(json, value)) << json;
    return reader.ParseOmeMetadata(value);
  }
};

namespace {

// Wraps an axes array in a one-dataset 0.4 document. The text in extra lands right after the
// datasets array, still inside the multiscales entry, so it must begin with a comma; a
// coordinateTransformations passed this way belongs to the whole image and not to dataset 0.
std::string Axes(const std::string& axes, const std::string& extra = "") {
  return R"({"multiscales":[{"version":"0.4","axes":)" + axes + R"(,"datasets":[{"path":"0"}])" +
         extra + "}]}";
}

// One OME document with the axis positions it must give. A position is the index in the stored
// axis order, and -1 means the document has no such axis.
struct AxisCase {
  const char* name;
  std::string ome;
  // The cases fill these by position, count first: 4, -1, 0, 1, 2, 3 means four axes, no t, and c,
  // z, y, x at 0 to 3.
  int count, t, c, z, y, x;
};

TEST(ZarrMetadata, AxisPositions) {
  // Names match in either case when axes are objects, but legacy plain strings must be lower case:
  // "Z" leaves z at -1 while the count stays 3 and y and x keep 1 and 2. Unknown untyped names
  // take the places left before y, so a, b, y, x reads as c, z, y, x. With types given, the three
  // space axes become z, y, x in the order they appear. A 0.2 document without axes gets the full
  // t, c, z, y, x order.
  const std::vector<AxisCase> cases = {
      {"five named", Axes(R"([{"name":"t"},{"name":"c"},{"name":"z"},{"name":"y"},{"name":"x"}])"),
       5, 0, 1, 2, 3, 4},
      {"three named", Axes(R"([{"name":"z"},{"name":"y"},{"name":"x"}])"), 3, -1, -1, 0, 1, 2},
      {"upper case", Axes(R"([{"name":"Z"},{"name":"Y"},{"name":"X"}])"), 3, -1, -1, 0, 1, 2},
      {"untyped unknown names", Axes(R"([{"name":"a"},{"name":"b"},{"name":"y"},{"name":"x"}])"), 4,
       -1, 0, 1, 2, 3},
      {"typed walk",
       Axes(
           R"([{"name":"p","type":"time"},{"name":"q","type":"channel"},{"name":"r","type":"space"},)"
           R"({"name":"s","type":"space"},{"name":"u","type":"space"}])"),
       5, 0, 1, 2, 3, 4},
      {"legacy strings",
       R"({"multiscales":[{"version":"0.3","axes":["z","y","x"],"datasets":[{"path":"0"}]}]})", 3,
       -1, -1, 0, 1, 2},
      {"legacy upper case ignored",
       R"({"multiscales":[{"version":"0.3","axes":["Z","y","x"],"datasets":[{"path":"0"}]}]})", 3,
       -1, -1, -1, 1, 2},
      {"legacy without axes", R"({"multiscales":[{"version":"0.2","datasets":[{"path":"0"}]}]})", 5,
       0, 1, 2, 3, 4},
  };
  for (const AxisCase& c : cases) {
    // A new reader for each case keeps the axes of one document from showing up in the next.
    ZarrReader reader;
    ASSERT_TRUE(ZarrReaderParsers::Ome(reader, c.ome)) << c.name;
    const Zarr::AxesInfo& a = reader.GetAxes();
    EXPECT_EQ(a.count, c.count) << c.name;
    EXPECT_EQ(a.t, c.t) << c.name;
    EXPECT_EQ(a.c, c.c) << c.name;
    EXPECT_EQ(a.z, c.z) << c.name;
    EXPECT_EQ(a.y, c.y) << c.name;
    EXPECT_EQ(a.x, c.x) << c.name;
  }
  // Indexing is checked at both ends, one past the last of the five axes and one below zero. Both
  // must throw instead of reading a neighbouring field.
  Zarr::AxesInfo axes;
  EXPECT_THROW(axes[5], std::out_of_range);
  Zarr::Dimensions dims;
  EXPECT_THROW(dims[-1], std::out_of_range);
}

// Scales are listed in axis order, here z, y, x, while the voxel size comes back as x, y, z, so
// the unequal scales in the micrometer case would reveal a swapped axis.
TEST(ZarrMetadata, UnitsAndVoxelSize) {
  struct Case {
    const char* name;
    std::string ome;
    // The unit as the reader shows it, empty when the document names none or one it does not know.
    std::string unit;
    glm::vec3 voxel;
  };
  // Each % stands for the unit name and is filled in by withUnit.
  const std::string zyx =
      R"([{"name":"z","type":"space","unit":"%"},{"name":"y","type":"space","unit":"%"},{"name":"x","type":"space","unit":"%"}])";
  auto withUnit = [&](const std::string& unit) {
    std::string s = zyx;
    // Replaces one % per pass until none is left, three passes for this template. The unit itself
    // must not contain a %, or the loop would never end.
    for (size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, unit);
    return s;
  };
  // Five angstrom become 0.5 nm, from a scale given for the whole image. In the micrometer case
  // the first dataset's scale [2,0.5,0.25] gives (0.25, 0.5, 2), and the second dataset's
  // [4,1,0.5] must not count. The expected bytes C2 B5 are the micro sign in UTF-8. An unknown
  // unit and a legacy document both give an empty unit and a size of 1.
  const std::vector<Case> cases = {
      {"angstrom",
       Axes(withUnit("angstrom"),
            R"(,"coordinateTransformations":[{"type":"scale","scale":[5,5,5]}])"),
       "nm", glm::vec3(0.5f)},
      {"micrometer and dataset scale",
       R"({"multiscales":[{"version":"0.4","axes":)" + withUnit("micrometer") +
           R"(,"datasets":[{"path":"0","coordinateTransformations":[{"type":"scale","scale":[2,0.5,0.25]}]},)"
           R"({"path":"1","coordinateTransformations":[{"type":"scale","scale":[4,1,0.5]}]}]}]})",
       "\xC2\xB5m", glm::vec3(0.25f, 0.5f, 2.0f)},
      {"millimeter", Axes(withUnit("millimeter")), "mm", glm::vec3(1.0f)},
      {"unknown unit", Axes(withUnit("parsec")), "", glm::vec3(1.0f)},
      {"legacy",
       R"({"multiscales":[{"version":"0.3","axes":["z","y","x"],"datasets":[{"path":"0"}]}]})", "",
       glm::vec3(1.0f)},
  };
  for (const Case& c : cases) {
    ZarrReader reader;
    ASSERT_TRUE(ZarrReaderParsers::Ome(reader, c.ome)) << c.name;
    EXPECT_EQ(reader.GetVoxelUnit(), c.unit) << c.name;
    const glm::vec3 v = reader.GetVoxelDimensions();
    // Compared with a tolerance because a tenth, the angstrom to nanometer factor, has no exact
    // binary value.
    EXPECT_NEAR(v.x, c.voxel.x, 1e-6) << c.name;
    EXPECT_NEAR(v.y, c.voxel.y, 1e-6) << c.name;
    EXPECT_NEAR(v.z, c.voxel.z, 1e-6) << c.name;
  }
}

// ---- Stores written by hand ---------------------------------------------------

const char* kZattrs =
    R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
    R"({"name":"x","type":"space"}],"datasets":[{"path":"0"},{"path":"1"}]}]})";

// Builds a format 2 array document with chunks of 4 x 32 x 32. The shape goes in as raw JSON,
// which lets a case pass a string where an array belongs; dtype is put in quotes. Further fields
// in more must start with a comma.
std::string Zarray(const std::string& shape, const std::string& dtype = "<u2",
                   const std::string& more = "") {
  return R"({"zarr_format":2,"shape":)" + shape + R"(,"chunks":[4,32,32],"dtype":")" + dtype +
         R"(","compressor":null,"fill_value":0,"order":"C","filters":null)" + more + "}";
}

// The format 3 counterpart, with the same chunk shape. Shape and codecs are raw JSON, while grid
// and type are bare names quoted here. The default key encoding has no configuration, so the
// reader has to supply the separator itself.
std::string ZarrJsonArray(const std::string& shape, const std::string& codecs,
                          const std::string& grid = "regular", const std::string& type = "uint16") {
  return R"({"zarr_format":3,"node_type":"array","shape":)" + shape + R"(,"data_type":")" + type +
         R"(","chunk_grid":{"name":")" + grid +
         R"(","configuration":{"chunk_shape":[4,32,32]}},"chunk_key_encoding":{"name":"default"},)"
         R"("fill_value":0,"codecs":)" +
         codecs + "}";
}

// In format 3 the OME block sits under attributes, and its version belongs to the ome object, not
// to the multiscales entry as in 0.4.
const char* kGroupV3 =
    R"({"zarr_format":3,"node_type":"group","attributes":{"ome":{"version":"0.5","multiscales":[{"axes":)"
    R"([{"name":"z","type":"space"},{"name":"y","type":"space"},{"name":"x","type":"space"}],)"
    R"("datasets":[{"path":"0"},{"path":"1"}]}]}}})";

const char* kBytes = R"([{"name":"bytes","configuration":{"endian":"little"}}])";

struct StoreCase {
  const char* name;
  // key -> document; an empty document is not written.
  std::vector<std::pair<std::string, std::string>> files;
  // Compared in full with the first notification; tests that expect the store to open leave it
  // empty.
  std::string message;
};

// The root is created even if no document is written. Level folders such as 0 are not made here,
// so WriteText has to create the parents of a key like 0/.zarray.
void WriteStore(const std::filesystem::path& root, const StoreCase& c) {
  std::filesystem::create_directories(root);
  for (const auto& [key, text] : c.files) {
    if (!text.empty()) ZarrTest::WriteText(root / key, text);
  }
}

// The level folders are fixed as 0 and 1, matching the dataset paths in kZattrs. Passing an empty
// level document stages a missing .zarray.
std::vector<std::pair<std::string, std::string>> V2(const std::string& zattrs,
                                                    const std::string& level0,
                                                    const std::string& level1) {
  return {{".zattrs", zattrs}, {"0/.zarray", level0}, {"1/.zarray", level1}};
}

std::vector<std::pair<std::string, std::string>> V3(const std::string& group,
                                                    const std::string& level0,
                                                    const std::string& level1) {
  return {{"zarr.json", group}, {"0/zarr.json", level0}, {"1/zarr.json", level1}};
}

TEST(ZarrRefusals, EveryRefusalShowsItsMessage) {
  // This pair is acceptable: 8, 64, 64 halves to 4, 32, 32 along every axis. A case that alters
  // one document is then refused for that change and not for the level ratio.
  const std::string l0 = Zarray("[8,64,64]"), l1 = Zarray("[4,32,32]");
  const std::string v3l0 = ZarrJsonArray("[8,64,64]", kBytes);
  const std::string v3l1 = ZarrJsonArray("[4,32,32]", kBytes);
  // Keeps the three axes valid and swaps only the datasets list, for the empty list and for paths
  // that lead out of the store.
  auto zattrsWith = [](const std::string& datasets) {
    return R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
           R"({"name":"x","type":"space"}],"datasets":)" +
           datasets + "}]}";
  };
  // Cases that edit a built document search an identical copy for the place to change. The first
  // null is the compressor's, since filters comes later, and "fill_value":0 is 14 characters long.
  // The fill 1099511627776 is 2 to the 40th, too large for 32 bits. In the not halved case y stays
  // at 64 while x drops to 32, so one unhalved axis is enough. Values of the wrong JSON type must
  // end in an ordinary message too: a multiscales of 5 is reported as missing axes.
  const std::vector<StoreCase> cases = {
      {"plate", V2(R"({"plate":{}})", l0, l1),
       "Plates and wells are not currently supported in Velmora"},
      {"well", V2(R"({"well":{}})", l0, l1),
       "Plates and wells are not currently supported in Velmora"},
      {"no multiscales", V2("{}", l0, l1), "Multiscales field is required for all OME-Zarr images"},
      {"no axes from 0.4",
       V2(R"({"multiscales":[{"version":"0.4","datasets":[{"path":"0"}]}]})", l0, l1),
       "OME-Zarr versions >0.3 must have an axes field."},
      {"f8", V2(kZattrs, Zarray("[8,64,64]", "<f8"), l1),
       "This file uses an unsupported data type: <f8. Try converting it to <f4."},
      {"c8", V2(kZattrs, Zarray("[8,64,64]", "<c8"), l1),
       "This file uses an unsupported data type: <c8. Velmora only supports integer and floating "
       "point data types."},
      {"u8", V2(kZattrs, Zarray("[8,64,64]", "<u8"), l1),
       "This file uses an unsupported data type: <u8. Try converting it to <u2."},
      {"short dtype", V2(kZattrs, Zarray("[8,64,64]", "<u"), l1),
       "Invalid data type: <u. Ensure that the data type follows the Numpy array protocol type "
       "string (typestr) format."},
      {"dtype size not a number", V2(kZattrs, Zarray("[8,64,64]", "<ux"), l1),
       "Invalid data type: <ux. Ensure that the data type follows the Numpy array protocol type "
       "string (typestr) format."},
      {"shape differs from axes", V2(kZattrs, Zarray("[1,8,64,64]"), l1),
       "OME-Zarr axes are different from Zarr shape."},
      {"irregular grid", V3(kGroupV3, ZarrJsonArray("[8,64,64]", kBytes, "rectilinear"), v3l1),
       "Unsupported chunk grid type: rectilinear"},
      {"blosc snappy v2",
       V2(kZattrs,
          Zarray("[8,64,64]", "<u2")
              .replace(Zarray("[8,64,64]").find("null"), 4,
                       R"({"id":"blosc","cname":"snappy","clevel":5,"shuffle":1})"),
          l1),
       "This file uses an unsupported compression algorithm: blosc with snappy. Try decompressing "
       "it or converting it to blosc with lz4 outside of Velmora."},
      {"blosc snappy v3",
       V3(kGroupV3,
          ZarrJsonArray(
              "[8,64,64]",
              R"([{"name":"bytes"},{"name":"blosc","configuration":{"cname":"snappy"}}])"),
          v3l1),
       "This file uses an unsupported compression algorithm: blosc with snappy. Try decompressing "
       "it or converting it to blosc with lz4 outside of Velmora."},
      {"v3 zlib",
       V3(kGroupV3, ZarrJsonArray("[8,64,64]", R"([{"name":"bytes"},{"name":"zlib"}])"), v3l1),
       "This file uses an unsupported zarr codec: zlib."},
      {"v2 lz4",
       V2(kZattrs,
          Zarray("[8,64,64]").replace(Zarray("[8,64,64]").find("null"), 4, R"({"id":"lz4"})"), l1),
       "This file uses an unsupported compression algorithm: lz4. Try decompressing it or "
       "converting it to blosc with lz4 outside of Velmora."},
      {"x and y not halved", V2(kZattrs, l0, Zarray("[4,64,32]")),
       "Downscaling in the X and Y dimensions is required."},
      {"empty datasets", V2(zattrsWith("[]"), l0, l1),
       "Unable to locate multiscale arrays. Aborting"},
      {"non-group zarr.json", V3(v3l0, v3l0, v3l1),
       "Please open the group level zarr.json which contains the ome metadata."},
      {"missing .zarray", V2(kZattrs, l0, ""),
       ".zarray file containing essential array metadata is missing."},
      {"missing array zarr.json", V3(kGroupV3, v3l0, ""),
       "Array level zarr.json containing essential array metadata is missing."},
      {"chunk extent 0",
       V2(kZattrs,
          R"({"zarr_format":2,"shape":[8,64,64],"chunks":[0,32,32],"dtype":"<u2","compressor":null,"fill_value":0})",
          l1),
       "Zarr array shapes and chunk shapes must be positive numbers."},
      {"non-numeric fill",
       V2(kZattrs,
          Zarray("[8,64,64]")
              .replace(Zarray("[8,64,64]").find("\"fill_value\":0"), 14, R"("fill_value":"abc")"),
          l1),
       "Invalid fill value: abc."},
      {"fill beyond 32 bits",
       V2(kZattrs,
          Zarray("[8,64,64]")
              .replace(Zarray("[8,64,64]").find("\"fill_value\":0"), 14,
                       R"("fill_value":1099511627776)"),
          l1),
       "Invalid fill value: 1099511627776."},
      {"v3 float64", V3(kGroupV3, ZarrJsonArray("[8,64,64]", kBytes, "regular", "float64"), v3l1),
       "This file uses an unsupported data type: float64. Velmora only supports integer and "
       "floating point data types."},
      {"transpose longer than five",
       V3(kGroupV3,
          ZarrJsonArray(
              "[8,64,64]",
              R"([{"name":"transpose","configuration":{"order":[0,1,2,3,4,5]}},{"name":"bytes"}])"),
          v3l1),
       "This file uses an unsupported transpose order."},
      {"sharding inner extent 0",
       V3(kGroupV3,
          ZarrJsonArray(
              "[8,64,64]",
              R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[0,8,8],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]}}])"),
          v3l1),
       "Invalid sharding configuration."},
      {"dataset path climbing out", V2(zattrsWith(R"([{"path":"../../etc"}])"), l0, l1),
       "The dataset path ../../etc leads outside the Zarr store."},
      {"absolute dataset path", V2(zattrsWith(R"([{"path":"/etc"}])"), l0, l1),
       "The dataset path /etc leads outside the Zarr store."},
      {"bad separator",
       V2(kZattrs, Zarray("[8,64,64]", "<u2", R"(,"dimension_separator":"/../")"), l1),
       "Unsupported chunk key separator: /../"},
      {"multiscales of the wrong type", V2(R"({"multiscales":5})", l0, l1),
       "OME-Zarr versions >0.3 must have an axes field."},
      {"shape of the wrong type", V2(kZattrs, Zarray(R"("abc")"), l1),
       "OME-Zarr axes are different from Zarr shape."},
      {"axes without x",
       V2(R"({"multiscales":[{"version":"0.4","axes":[{"name":"z"},{"name":"y"}],"datasets":[{"path":"0"}]}]})",
          R"({"zarr_format":2,"shape":[8,64],"chunks":[4,32],"dtype":"<u2","compressor":null,"fill_value":0})",
          ""),
       "OME-Zarr images need an x and a y axis."},
      {"bioformats2raw series climbing out",
       {{".zattrs", R"({"bioformats2raw.layout":3})"}, {"OME/.zattrs", R"({"series":["../x"]})"}},
       "The series path ../x leads outside the Zarr store."},
  };
  for (const StoreCase& c : cases) {
    VelmoraTest::TempDir dir;
    WriteStore(dir / "s", c);
    // Recreated for each case, so First() cannot return a message from an earlier one. Later
    // messages of the same open are not compared.
    ZarrTest::Notifications notes;
    ZarrReader reader;
    EXPECT_FALSE(reader.OpenFile((dir / "s").string())) << c.name;
    EXPECT_EQ(notes.First(), c.message) << c.name;
  }
  // No store at all.
  ZarrTest::Notifications notes;
  ZarrReader reader;
  EXPECT_FALSE(reader.OpenFile("/nonexistent/zarr/store"));
  EXPECT_EQ(notes.First(), "Unable to open zarr store at path: /nonexistent/zarr/store");
  // After an open that found no store the getters still answer, with these values.
  EXPECT_EQ(reader.GetStoreType(), Zarr::CACHE);
  EXPECT_EQ(reader.GetTreeK(), 8);
  EXPECT_EQ(reader.GetZarrVersion(), 2);
  ZarrReader remote;
  // The scheme is tried in both letter cases, and neither may report an existing store.
  EXPECT_FALSE(remote.DoesFileExist("S3://bucket/image.zarr"));
  EXPECT_FALSE(remote.DoesFileExist("s3://bucket/image.zarr"));
}

TEST(ZarrRefusals, AFolderWithoutMetadataIsNoStore) {
  VelmoraTest::TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  ZarrReader reader;
  // A folder that exists is not enough; it must hold metadata. The same reader is asked again
  // below, so this negative answer must not stick.
  EXPECT_FALSE(reader.DoesFileExist((dir / "empty").string()));
  ZarrTest::WriteText(dir / "v3/zarr.json", kGroupV3);
  // The group document alone is enough here, as no level below it has been written. The store type
  // is already set by this check, without an open.
  EXPECT_TRUE(reader.DoesFileExist((dir / "v3").string()));
  EXPECT_EQ(reader.GetStoreType(), Zarr::FILE);
}

// Tree K: x, y and z halved gives 8, x and y halved 4.
TEST(ZarrLevels, TreeKFollowsTheRatioOfTheFirstTwoLevels) {
  struct Case {
    const char* name;
    std::string level1;
    int treeK;
  };
  // Level 0 is 8 x 64 x 64 in z, y, x. Against 4 x 32 x 32 the ratios multiply to 2 x 2 x 2 = 8;
  // against 8 x 32 x 32 z keeps its size, giving 1 x 2 x 2 = 4.
  for (const Case& c :
       {Case{"xyz halved", Zarray("[4,32,32]"), 8}, Case{"xy halved", Zarray("[8,32,32]"), 4}}) {
    VelmoraTest::TempDir dir;
    WriteStore(dir / "s", StoreCase{c.name, V2(kZattrs, Zarray("[8,64,64]"), c.level1), ""});
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile((dir / "s").string())) << c.name;
    EXPECT_EQ(reader.GetTreeK(), c.treeK) << c.name;
  }
  // The deprecated open skips the ratio rule.
  VelmoraTest::TempDir dir;
  // Level 1 differs from level 0 only in x, 60 instead of 64, so neither x nor y is halved and the
  // ratio rule would refuse the store.
  WriteStore(dir / "s", StoreCase{"", V2(kZattrs, Zarray("[8,64,64]"), Zarray("[8,64,60]")), ""});
  ZarrReader reader;
  EXPECT_TRUE(reader.OpenFileDeprecated((dir / "s/.zattrs").string()));
  // OpenZarr and OpenFileDeprecated take the path of the .zattrs document and accept this store;
  // OpenZarrStore takes the folder and refuses it.
  EXPECT_TRUE(OpenZarr((dir / "s/.zattrs").string()).Valid());
  EXPECT_FALSE(OpenZarrStore((dir / "s").string()).Valid());
}

// bioformats2raw: a single series "3" opens folder 3; two series open "0".
TEST(ZarrLevels, Bioformats2rawSeries) {
  for (const auto& [series, folder] :
       std::vector<std::pair<std::string, std::string>>{{R"(["3"])", "3"}, {R"(["3","4"])", "0"}}) {
    VelmoraTest::TempDir dir;
    const auto root = dir / "s";
    ZarrTest::WriteText(root / ".zattrs", R"({"bioformats2raw.layout":3})");
    // The root only announces the layout. The list of series is read from the OME folder beside
    // the images.
    ZarrTest::WriteText(root / "OME/.zattrs", R"({"series":)" + series + "}");
    // Only the expected series folder gets an image, so choosing another one would make the open
    // fail.
    ZarrTest::WriteText(root / folder / ".zattrs", kZattrs);
    ZarrTest::WriteText(root / folder / "0/.zarray", Zarray("[8,64,64]"));
    ZarrTest::WriteText(root / folder / "1/.zarray", Zarray("[4,32,32]"));
    ZarrReader reader;
    ASSERT_TRUE(reader.OpenFile(root.string())) << series;
    EXPECT_EQ(reader.GetSeriesBasePath().string(), folder);
    // Level paths start at the store root and include the series folder, so the second level of
    // series 3 is 3/1.
    EXPECT_EQ(reader.GetLevels()[1].path.generic_string(), folder + "/1");
  }
}

// Format 3 array details: endianness, key encodings, signedness.
TEST(ZarrLevels, FormatThreeArrayFields) {
  VelmoraTest::TempDir dir;
  const auto root = dir / "s";
  ZarrTest::WriteText(root / "zarr.json", kGroupV3);
  // The two levels differ on purpose: level 0 is big-endian int16 with the default key encoding,
  // level 1 little-endian uint16 with the v2 encoding.
  ZarrTest::WriteText(
      root / "0/zarr.json",
      ZarrJsonArray("[8,64,64]", R"([{"name":"bytes","configuration":{"endian":"big"}}])",
                    "regular", "int16"));
  std::string v2Encoding = ZarrJsonArray("[4,32,32]", kBytes);
  // The searched text is 18 characters long and occurs once, in the key encoding; the chunk grid
  // is named regular.
  v2Encoding.replace(v2Encoding.find(R"({"name":"default"})"), 18, R"({"name":"v2"})");
  ZarrTest::WriteText(root / "1/zarr.json", v2Encoding);
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(root.string()));
  EXPECT_EQ(reader.GetZarrVersion(), 3);
  const auto& levels = reader.GetLevels();
  // Signedness is kept apart from the sample type: int16 is stored as UINT16 with this flag set.
  EXPECT_TRUE(levels[0].isSigned);
  EXPECT_EQ(levels[0].dataType, ProjectIO::UINT16);
  // With this prefix and separator the first chunk's key is c/0/0/0; under the v2 encoding of
  // level 1 it is 0.0.0.
  EXPECT_EQ(levels[0].chunkKeyPrefix, L"c/");
  EXPECT_EQ(levels[0].separator, "/");
  // The cast gives null if another codec turns the array into bytes, and the assertion below stops
  // the test before the pointer is used. The codec still belongs to the level.
  auto* bytes = dynamic_cast<Zarr::BytesCodec*>(levels[0].codecs.m_arrayToBytes.get());
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(bytes->m_bigEndian);
  EXPECT_EQ(levels[1].chunkKeyPrefix, L"");
  EXPECT_EQ(levels[1].separator, ".");
}

}  // namespace
