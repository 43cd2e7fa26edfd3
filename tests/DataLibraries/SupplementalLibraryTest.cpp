// The supplemental library over a program-data folder of its own: kinds,
// the first library file, the active list and its setting, pictures reduced
// as they come in (compared with PIL), slide-show archives read by Python's
// zipfile, and hostile archives and paths.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capture/WritePngFile.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "IndexedLibraryTestSupport.h"
#include "SlideShowImportFuzzBody.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Boost;
using Kind = SupplementalLibrary::SupplementalFileFormat;

// Gives the tests deterministic pictures, a ready-made show and ways to check the library from two
// sides: Ihdr looks at the bytes stored on disk, Listed at what the library believes it holds.
// Tests of a refusal check both, because a file without an entry and an entry without a file are
// different failures.
class SupplementalLibraryTest : public LibraryTest::IndexedLibraryFixture {
 protected:
  // A photographic test picture: smooth colour ramps with noise, and a solid
  // 64-pixel block of its own colour in each corner.
  static Raster Picture(int width, int height, Raster::DataType type = Raster::RGB8) {
    const int channels = Raster::GetChannelCount(type);
    Raster picture = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    // The fixed seed makes the noise repeat, so two pictures of the same size and type are
    // identical and a failed comparison can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    const uint8_t corners[4][4] = {
        {230, 20, 20, 255}, {20, 200, 40, 255}, {30, 40, 220, 255}, {240, 240, 240, 255}};
    for (int y = 0; y < height; ++y) {
      uint8_t* row = picture.GetScanLinePtr(y, 0, false);
      for (int x = 0; x < width; ++x) {
        // The index is the column (0 left, 1 right) plus twice the row (0 top, 2 bottom), and -1
        // outside the blocks. At 3000 x 2000, x = 2950 and y = 10 give 1 + 0, the green block at
        // the top right. In a picture smaller than 128 pixels the blocks meet: at 80 x 60 every y
        // is below 64, so the picture is red for x below 64 and green for the rest.
        const int corner = (x < 64 || x >= width - 64) && (y < 64 || y >= height - 64)
                               ? (x < 64 ? 0 : 1) + (y < 64 ? 0 : 2)
                               : -1;
        for (int c = 0; c < channels; ++c) {
          // Noise is added to the ramps only. The corner blocks have to stay exact, because the
          // reduction test compares their colours for equality after scaling.
          int value = corner >= 0 ? corners[corner][c]
                                  : (c == 0   ? 255 * x / width
                                     : c == 1 ? 255 * y / height
                                              : 128) +
                                        noise(random);
          // The ramps start at 0 and run up close to 255, so noise of up to 12 either way can
          // leave the byte range. Without the clamp the cast would wrap, and -5 would become 251,
          // a bright speck in a dark area.
          row[static_cast<size_t>(x) * channels + c] =
              static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
      }
    }
    return picture;
  }
  // A failed write is reported but does not stop the test, so the path comes back even when there
  // may be no file behind it.
  fs::path WritePicture(const std::string& name, int width, int height) {
    const fs::path file = tmp / name;
    std::string error;
    EXPECT_TRUE(
        WritePngFile(Picture(width, height), file.string(), SB::Location::WorkingDir, error))
        << error;
    return file;
  }
  // Width and height from the IHDR bytes of a PNG file.
  static std::pair<uint32_t, uint32_t> Ihdr(const fs::path& file) {
    const std::string bytes = VelmoraTest::ReadFileBytes(file);
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    // PNG numbers are big-endian. Each char goes through uint8_t first, because a signed char of
    // 0x80 or more would be sign-extended and fill the upper bytes with ones.
    auto be = [&](size_t at) {
      return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
             (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be(16), be(20)};
  }
  // Files are held in one list per kind and folders in a list of their own, so both have to be
  // searched before a path counts as absent.
  static bool Listed(const SupplementalLibrary& library, const std::string& path) {
    for (const auto& [kind, list] : library.GetFiles())
      if (std::find(list.begin(), list.end(), path) != list.end()) return true;
    const PathList folders = library.GetFolders();
    return std::find(folders.begin(), folders.end(), path) != folders.end();
  }
  // The Show of the slide-show examples: a.png 1, b.mp4 0, sub 2 with c.png 0.
  void LayShow(const std::string& name = "Show") {
    // A failed ASSERT in here ends only this helper, not the test that called it. The test then
    // goes on with an incomplete show, so the first failure reported is the one to look at.
    std::string error;
    const std::string base = "supplemental/" + name;
    Folder(base + "/sub");
    ASSERT_TRUE(WritePngFile(Picture(80, 60), (ProgramData() / base / "a.png").string(),
                             SB::Location::WorkingDir, error));
    ASSERT_TRUE(WritePngFile(Picture(70, 50), (ProgramData() / base / "sub/c.png").string(),
                             SB::Location::WorkingDir, error));
    const VelmoraTest::CommandResult mp4 =
        VelmoraTest::RunCommand("ffmpeg -loglevel error -f lavfi -i testsrc -t 1 -y '" +
                                (ProgramData() / base / "b.mp4").string() + "' 2>&1");
    ASSERT_EQ(mp4.status, 0) << mp4.output;
    // Writing the library file fixes the order instead of leaving it to the numbering of a first
    // start. Numbers count within one folder: b.mp4, a.png and sub are 0, 1 and 2 inside the show,
    // and sub/c.png starts again at 0 inside sub. The order differs from the alphabetical one on
    // purpose of the checks, so an export that lost it would show.
    WriteLibrary("[{\"index\":0,\"path\":\"" + base + "\"},{\"index\":1,\"path\":\"" + base +
                     "/a.png\"},{\"index\":0,\"path\":\"" + base +
                     "/b.mp4\"},{\"index\":2,\"path\":\"" + base +
                     "/sub\"},{\"index\":0,\"path\":\"" + base + "/sub/c.png\"}]",
                 "supplementalLibrary.json");
  }
};

TEST(SupplementalKinds, ByTheNameAlone) {
  // The last extension decides, without regard to case: x.tar.png is a PNG and b.Mp4 an MP4. A
  // name without a dot counts as a folder, while a dot with an unknown or empty extension gives
  // Unknown, so a folder called Show.old is not recognised as one.
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"a.png", SupplementalLibrary::PNG},
      {"a.PNG", SupplementalLibrary::PNG},
      {"x.tar.png", SupplementalLibrary::PNG},
      {"b.Mp4", SupplementalLibrary::MP4},
      {"c.vlc", SupplementalLibrary::VLC},
      {"d.jpg", SupplementalLibrary::Unknown},
      {"e.pdf", SupplementalLibrary::Unknown},
      {"f.", SupplementalLibrary::Unknown},
      {"Show", SupplementalLibrary::FOLDER},
      {"Show.old", SupplementalLibrary::Unknown},
      {"supplemental/S/slide.png", SupplementalLibrary::PNG},
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(SupplementalLibrary::GetFileFormat(name), kind) << name;
}

TEST_F(SupplementalLibraryTest, FirstStartNumbersTheTreeAndWritesItInPathOrder) {
  Touch("supplemental/a.png");
  Touch("supplemental/b.mp4");
  Touch("supplemental/S/c.png");
  SupplementalLibrary library;
  library.ReloadLibrary();
  // Each folder counts from 0 on its own. At the top S, a.png and b.mp4 get 0, 1 and 2, with the
  // capital S sorting before the small letters, and c.png is 0 again inside S.
  EXPECT_EQ(Jq("map([.path, .index])", "supplementalLibrary.json"),
            R"([["supplemental/S",0],["supplemental/S/c.png",0],["supplemental/a.png",1],)"
            R"(["supplemental/b.mp4",2]])");
  EXPECT_EQ(library.GetFiles()[SupplementalLibrary::PNG],
            (PathList{"supplemental/S/c.png", "supplemental/a.png"}));
  EXPECT_EQ(library.GetFolders(), PathList{"supplemental/S"});
  // A bare file name is enough to find a file in a sub-folder, and an unknown name gives an empty
  // path.
  EXPECT_EQ(library.GetPath("c.png"), "supplemental/S/c.png");
  EXPECT_TRUE(library.HasFile("C.PNG") == false);  // stems compare byte for byte
  EXPECT_TRUE(library.HasFile("c.PNG"));
  EXPECT_EQ(library.GetPath("absent.png"), "");
}

TEST_F(SupplementalLibraryTest, AnEmptyTreeSavesNullAndABadFileChangesNothing) {
  {
    SupplementalLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json"), "null\n");
  }
  Touch("supplemental/a.png");
  // The number 3 is not what a first start would give a single file, which would be 0. When 3 is
  // still there after the failed reload, the state really was kept and not rebuilt from the
  // folder.
  WriteLibrary(R"([{"index":3,"path":"supplemental/a.png"}])", "supplementalLibrary.json");
  SupplementalLibrary library;
  library.ReloadLibrary();
  EXPECT_EQ(library.GetActiveFilesList(), PathList{"supplemental/a.png"});
  WriteLibrary("{ not json", "supplementalLibrary.json");
  // The sink has to exist before the reload, or the message would be missed.
  VelmoraTest::RecordingSink log;
  library.ReloadLibrary();
  EXPECT_TRUE(log.Contains("Failed to parse supplemental library: "));
  EXPECT_EQ(library.GetIndexByPath("supplemental/a.png"), 3);
  EXPECT_EQ(library.GetActiveFilesList(), PathList{"supplemental/a.png"});
  // The change makes the library save again. The text that could not be parsed must not be lost by
  // that, so it is expected next to the library file with .unreadable added to its name.
  library.UpdateIndex(0, 3, "supplemental/a.png");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json.unreadable"),
            "{ not json");
}

TEST_F(SupplementalLibraryTest, TheActiveListFollowsTheOrderAndTheSettingSurvivesARestart) {
  for (const char* file : {"a.png", "b.png", "S/c.png", "S/d.vlc", "x.mp4", "y.mp4"})
    Touch(std::string("supplemental/") + file);
  // At the top b.png is 0, S is 1, a.png is 2, and x.mp4 and y.mp4 share 5. Inside S, d.vlc comes
  // before c.png. The contents of S take the place of number 1, and of the two files with number 5
  // only y.mp4 is expected in the list.
  WriteLibrary(R"([{"index":2,"path":"supplemental/a.png"},{"index":0,"path":"supplemental/b.png"},
                   {"index":1,"path":"supplemental/S"},{"index":1,"path":"supplemental/S/c.png"},
                   {"index":0,"path":"supplemental/S/d.vlc"},{"index":5,"path":"supplemental/x.mp4"},
                   {"index":5,"path":"supplemental/y.mp4"}])",
               "supplementalLibrary.json");
  SupplementalLibrary library;
  library.ReloadLibrary();
  // Index order, the sub-folder in its place, one of two equal numbers.
  EXPECT_EQ(library.GetActiveFilesList(),
            (PathList{"supplemental/b.png", "supplemental/S/d.vlc", "supplemental/S/c.png",
                      "supplemental/a.png", "supplemental/y.mp4"}));

  // The folder is named relative to the supplemental folder, while the paths in the list keep the
  // full prefix.
  library.SetActiveFilesList("S");
  EXPECT_EQ(library.GetActiveFilesList(),
            (PathList{"supplemental/S/d.vlc", "supplemental/S/c.png"}));
  // The setting is looked for in the file itself, since the reload of the configuration below can
  // only bring back what was written by then.
  EXPECT_NE(VelmoraTest::ReadFileBytes(AppData() / "config.xml")
                .find("<string name=\"activeSupplementalDirectory\" value=\"S\""),
            std::string::npos);
  ConfigManager::LoadConfig();  // a new run reads the settings file
  SupplementalLibrary restarted;
  restarted.ReloadLibrary();
  EXPECT_EQ(restarted.GetActivePath(), "S");
  EXPECT_EQ(restarted.GetActiveFilesList(), library.GetActiveFilesList());

  // A folder that would leave the library is refused.
  restarted.SetActiveFilesList("../..");
  EXPECT_EQ(restarted.GetActivePath(), "S");

  // Only changes of the active list set the flag.
  restarted.SetIsActiveDirectoryDirty(false);
  restarted.AddFolder(Boost(ProgramData() / "supplemental" / "New"));
  EXPECT_TRUE(fs::is_directory(ProgramData() / "supplemental/New"));
  // The new folder gets the number of entries already at the top: a.png, b.png, S, x.mp4 and y.mp4
  // make 5. Taking the highest number in the file plus one would give 6.
  EXPECT_EQ(restarted.GetIndexByPath("supplemental/New"), 5);
  EXPECT_FALSE(restarted.GetIsActiveDirectoryDirty());
  // The new number comes first and the present one second. c.png already has 1, so this call
  // changes nothing and the flag stays clear; the next call moves it to 0, ahead of d.vlc, and
  // sets the flag.
  restarted.UpdateIndex(1, 1, "supplemental/S/c.png");
  EXPECT_FALSE(restarted.GetIsActiveDirectoryDirty());
  restarted.UpdateIndex(0, 1, "supplemental/S/c.png");
  EXPECT_TRUE(restarted.GetIsActiveDirectoryDirty());
  EXPECT_EQ(restarted.GetActiveFilesList(),
            (PathList{"supplemental/S/c.png", "supplemental/S/d.vlc"}));
}

TEST_F(SupplementalLibraryTest, AddFileReducesLargePicturesLikePIL) {
  Folder("supplemental/S");
  SupplementalLibrary library;
  library.ReloadLibrary();
  // The longer side is brought down to 1080 and the other follows in proportion, rounded down:
  // 1920 x 1080 has the factor 0.5625, and 607.5 becomes 607. In the last case the longer side is
  // exactly 1080, which still counts as small enough.
  const std::vector<std::tuple<int, int, uint32_t, uint32_t>> sizes = {
      {3000, 2000, 1080, 720}, {1920, 1080, 1080, 607}, {1000, 1080, 1000, 1080}};
  for (const auto& [width, height, storedWidth, storedHeight] : sizes) {
    const std::string name = "p" + std::to_string(width) + ".png";
    const fs::path source = WritePicture(name, width, height);
    ASSERT_TRUE(library.AddFile(Boost(source), "x_"));
    const fs::path stored = ProgramData() / "supplemental" / ("x_" + name);
    EXPECT_EQ(Ihdr(stored), std::make_pair(storedWidth, storedHeight)) << name;
    // For a look at the reduced pictures: SUPPLEMENTAL_PICTURE_DIR=folder.
    if (const char* dump = std::getenv("SUPPLEMENTAL_PICTURE_DIR"))
      fs::copy_file(stored, fs::path(dump) / ("x_" + name), fs::copy_options::overwrite_existing);
    // A picture that needs no reduction must arrive byte for byte, not decoded and written again.
    // There is nothing to compare with PIL then.
    if (storedWidth == static_cast<uint32_t>(width)) {
      EXPECT_EQ(VelmoraTest::ReadFileBytes(stored), VelmoraTest::ReadFileBytes(source));
      continue;
    }
    // PIL's bicubic reduction of the same picture: the corners keep their
    // colours, and the whole picture agrees within a level or two.
    const std::string report = Python(
        "from PIL import Image\nimport numpy as np\n"
        "src = Image.open('" +
        source.string() +
        "').convert('RGB')\n"
        "ours = Image.open('" +
        stored.string() +
        "').convert('RGB')\n"
        "ref = np.asarray(src.resize(ours.size, Image.BICUBIC), dtype=int)\n"
        "got = np.asarray(ours, dtype=int)\n"
        "h, w = got.shape[:2]\n"
        "corners = [(2, 2), (w - 3, 2), (2, h - 3), (w - 3, h - 3)]\n"
        "print(max(abs(got[y, x] - ref[y, x]).max() for x, y in corners),\n"
        "      [tuple(got[y, x]) for x, y in corners] == [(230, 20, 20), (20, 200, 40),"
        " (30, 40, 220), (240, 240, 240)],\n"
        "      '%.3f' % abs(got - ref).mean(), abs(got - ref).max())\n");
    std::istringstream in(report);
    // The start values lie outside the limits, so a report that is empty or breaks off cannot
    // pass. Once one extraction fails, the later variables keep what they have here.
    int cornerDifference = 99, largest = 99;
    std::string exactCorners;
    double mean = 99;
    in >> cornerDifference >> exactCorners >> mean >> largest;
    EXPECT_LE(cornerDifference, 1) << report;
    EXPECT_EQ(exactCorners, "True") << report;
    EXPECT_LT(mean, 0.5) << report;
    EXPECT_LE(largest, 3) << report;
  }
  // libpng's own test picture is small enough: stored as it came.
  const fs::path pngtest = "/usr/share/doc/libpng-dev/examples/pngtest.png";
  // The picture is not installed everywhere, so this part runs only where it is found. The prefix
  // S/ puts it into the folder made at the start of the test.
  if (fs::exists(pngtest)) {
    ASSERT_TRUE(library.AddFile(Boost(pngtest), "S/"));
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplemental/S/pngtest.png"),
              VelmoraTest::ReadFileBytes(pngtest));
    EXPECT_TRUE(Listed(library, "supplemental/S/pngtest.png"));
  }
  // Other kinds are copied; the prefix puts the file in front of the name
  // and the new entries go to the end of the top folder.
  VelmoraTest::WriteFileBytes(tmp / "card.vlc", "card bytes");
  ASSERT_TRUE(library.AddFile(Boost(tmp / "card.vlc"), ""));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplemental/card.vlc"), "card bytes");
  // S has 0 and the three pictures added above have 1 to 3, so the card gets 4. The libpng picture
  // is counted inside S, which keeps this number the same whether or not that picture was there.
  EXPECT_EQ(library.GetIndexByPath("supplemental/card.vlc"), 4);
  EXPECT_TRUE(library.GetIsActiveDirectoryDirty());
}

TEST_F(SupplementalLibraryTest, PicturesThatCannotBeReadAreNotAdded) {
  SupplementalLibrary library;
  library.ReloadLibrary();
  const fs::path good = WritePicture("good.png", 300, 200);
  const std::string bytes = VelmoraTest::ReadFileBytes(good);
  // Half of the file still has a good header and a declared size of 300 x 200; the damage shows
  // only when the pixel data is read. The garbage file fails at its first bytes, and the huge one
  // has correct checksums, so its header can be refused only for the size it declares: 30 GB of
  // RGB pixels.
  VelmoraTest::WriteFileBytes(tmp / "truncated.png", bytes.substr(0, bytes.size() / 2));
  VelmoraTest::WriteFileBytes(tmp / "garbage.png", "not a picture at all");
  // A header that declares 100000 x 100000 pixels over a few bytes.
  Python(
      "import struct, zlib\n"
      "def chunk(kind, data):\n"
      "    return struct.pack('>I', len(data)) + kind + data + "
      "struct.pack('>I', zlib.crc32(kind + data))\n"
      "ihdr = struct.pack('>IIBBBBB', 100000, 100000, 8, 2, 0, 0, 0)\n"
      "open('" +
      (tmp / "huge.png").string() +
      "', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + "
      "chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(b'\\0' * 64)) + "
      "chunk(b'IEND', b''))\n");
  // Read after the first load has written the library file. The comparison at the end covers all
  // the failed additions together, so a save with unchanged lists would pass but a leftover entry
  // would not.
  const std::string before = VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json");
  // The last name is never created, which covers a source that does not exist. Each message has to
  // name its file, so that a user adding several can tell which one failed.
  for (const char* name : {"truncated.png", "garbage.png", "huge.png", "missing.png"}) {
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(library.AddFile(Boost(tmp / name), "")) << name;
    EXPECT_TRUE(log.Contains(name)) << name;
    EXPECT_FALSE(Exists(std::string("supplemental/") + name)) << name;
    EXPECT_FALSE(Listed(library, std::string("supplemental/") + name)) << name;
  }
  // A copy into a folder that is not there fails and lists nothing.
  EXPECT_FALSE(library.AddFile(Boost(good), "nowhere/"));
  EXPECT_FALSE(Listed(library, "supplemental/nowhere/good.png"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json"), before);
}

TEST_F(SupplementalLibraryTest, AFailedDeleteOrRenameLeavesTheLibraryAsItWas) {
  Touch("supplemental/S/a.png");
  Touch("supplemental/b.mp4");
  SupplementalLibrary library;
  library.ReloadLibrary();
  const std::string saved = VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json");
  const PathList active = library.GetActiveFilesList();
  {
    LibraryTest::LockedFolder locked(ProgramData() / "supplemental/S");
    // Where the folder cannot be locked, the deletions below would succeed and the expectations
    // would say nothing about failure, so the test is skipped.
    if (!locked.Locked()) GTEST_SKIP() << "no folder can be locked here";
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(library.RemoveFile("supplemental/S"));
    EXPECT_FALSE(library.RemoveFile("supplemental/S/a.png"));
    EXPECT_FALSE(library.RenameFile("supplemental/S/a.png", "supplemental/S/c.png"));
    EXPECT_TRUE(log.Contains("supplemental/S"));
  }
  // The entries, the active list and the saved file are checked separately, because an operation
  // that updates its lists before touching the disk would leave some of them changed after the
  // failure.
  EXPECT_TRUE(Listed(library, "supplemental/S"));
  EXPECT_TRUE(Listed(library, "supplemental/S/a.png"));
  EXPECT_EQ(library.GetActiveFilesList(), active);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplementalLibrary.json"), saved);
}

TEST_F(SupplementalLibraryTest, PathsThatLeaveTheFolderAreRefused) {
  Touch("supplemental/a.png");
  // The file really exists, so a refused delete or export of it is due to the path and not to a
  // missing file.
  Touch("outside/keep.png", "keep");
  SupplementalLibrary library;
  library.ReloadLibrary();
  // Taken after the reload, which itself writes the library file into this folder.
  const std::vector<std::string> before = Listing(ProgramData());
  // The list has the supplemental folder itself, a climb out of it with either kind of slash, an
  // absolute path and a neighbouring folder. Each is tried as the thing to delete, as both ends of
  // a rename and as the source of an export. In the renames the other end is a proper library
  // path, so the hostile one is the reason for the refusal.
  for (const char* hostile : {"", "supplemental", "supplemental/../outside/keep.png", "/tmp/x.png",
                              "outside/keep.png", "supplemental\\..\\outside"}) {
    SCOPED_TRACE(hostile);
    EXPECT_FALSE(library.RemoveFile(hostile));
    EXPECT_FALSE(library.RenameFile("supplemental/a.png", hostile));
    EXPECT_FALSE(library.RenameFile(hostile, "supplemental/b.png"));
    EXPECT_FALSE(library.ExportSlideShow(hostile, (tmp / "leak").string()));
  }
  VelmoraTest::WriteFileBytes(tmp / "in.mp4", "video");
  // One step up would land in the program-data folder, where the listing below would show it. Two
  // steps up would land above it, outside the listing, so there the return value is the check.
  EXPECT_FALSE(library.AddFile(Boost(tmp / "in.mp4"), "../"));
  EXPECT_FALSE(library.AddFile(Boost(tmp / "in.mp4"), "../../"));
  library.AddFolder(Boost(ProgramData() / "outside" / "made"));
  EXPECT_EQ(Listing(ProgramData()), before);
  // A folder is exported under the given name plus .vlSlides and a single file under the name as
  // it stands, so both names have to be absent.
  EXPECT_FALSE(fs::exists(tmp / "leak"));
  EXPECT_FALSE(fs::exists(tmp / "leak.vlSlides"));
}

TEST_F(SupplementalLibraryTest, ExportPacksTheShowWithItsOrderAndImportBringsItBack) {
  LayShow();
  SupplementalLibrary library;
  library.ReloadLibrary();
  // The export does not create the target folder, so it has to be there first.
  fs::create_directories(tmp / "out");
  ASSERT_TRUE(library.ExportSlideShow("supplemental/Show/", (tmp / "out" / "Show").string()));
  const fs::path archive = tmp / "out" / "Show.vlSlides";
  // The members are stored without compression (method 0) and pass their checksums. The paths in
  // indices.json are relative to the show, which lets the archive be imported under another folder
  // name.
  EXPECT_EQ(Python("import zipfile, json\n"
                   "z = zipfile.ZipFile('" +
                   archive.string() +
                   "')\n"
                   "print(z.namelist())\n"
                   "print(z.testzip())\n"
                   "print(set(i.compress_type for i in z.infolist()))\n"
                   "print(json.loads(z.read('indices.json')) == [{'index': 1, 'path': 'a.png'},"
                   " {'index': 0, 'path': 'b.mp4'}, {'index': 0, 'path': 'sub/c.png'},"
                   " {'index': 2, 'path': 'sub'}])\n"),
            "['sub/', 'a.png', 'b.mp4', 'sub/c.png', 'indices.json']\nNone\n{0}\nTrue");
  EXPECT_FALSE(Exists("supplemental/Show/indices.json"));
  // Only the archive may be in the folder; a temporary file left behind would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "out"), fs::directory_iterator()), 1);

  // A single file is copied as it is.
  ASSERT_TRUE(library.ExportSlideShow("supplemental/Show/a.png", (tmp / "single.png").string()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "single.png"),
            VelmoraTest::ReadFileBytes(ProgramData() / "supplemental/Show/a.png"));

  // The import takes the folder name from the archive's file name. The copy under a new name keeps
  // it from meeting the show that is still in the library.
  fs::copy_file(archive, tmp / "Show2.vlSlides");
  const PathList added = library.ImportSlideShow(Boost(tmp / "Show2.vlSlides"));
  EXPECT_EQ(added,
            (PathList{"supplemental/Show2", "supplemental/Show2/a.png", "supplemental/Show2/b.mp4",
                      "supplemental/Show2/sub/c.png", "supplemental/Show2/sub"}));
  EXPECT_EQ(library.GetIndexByPath("supplemental/Show2/a.png"), 1);
  EXPECT_EQ(library.GetIndexByPath("supplemental/Show2/b.mp4"), 0);
  EXPECT_EQ(library.GetIndexByPath("supplemental/Show2/sub"), 2);
  EXPECT_EQ(library.GetIndexByPath("supplemental/Show2/sub/c.png"), 0);
  EXPECT_EQ(library.GetIndexByPath("supplemental/Show2"), 1);  // after Show
  EXPECT_FALSE(Exists("supplemental/Show2/indices.json"));
  for (const char* file : {"a.png", "b.mp4", "sub/c.png"})
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "supplemental/Show2" / file),
              VelmoraTest::ReadFileBytes(ProgramData() / "supplemental/Show" / file));
  // A second library object reads the saved file, which shows that the import was written and not
  // only kept in memory.
  SupplementalLibrary reloaded;
  reloaded.ReloadLibrary();
  EXPECT_EQ(reloaded.GetIndexByPath("supplemental/Show2/a.png"), 1);
  EXPECT_TRUE(Listed(reloaded, "supplemental/Show2/sub"));

  // The same archive again would list every entry twice: refused.
  VelmoraTest::RecordingSink log;
  EXPECT_TRUE(library.ImportSlideShow(Boost(tmp / "Show2.vlSlides")).empty());
  EXPECT_TRUE(log.Contains("Show2"));
  const PathList folders = library.GetFolders();
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "supplemental/Show2"), 1);
}

TEST_F(SupplementalLibraryTest, AFailedExportLeavesNoArchive) {
  LayShow();
  // A member that is listed but cannot be opened: a socket.
  Python("import socket\nsocket.socket(socket.AF_UNIX).bind('" +
         (ProgramData() / "supplemental/Show/z.png").string() + "')\n");
  SupplementalLibrary library;
  library.ReloadLibrary();
  fs::create_directories(tmp / "out");
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(library.ExportSlideShow("supplemental/Show", (tmp / "out" / "Show").string()));
  EXPECT_TRUE(log.Contains("Can not create zip file!"));
  // An iterator equal to the end iterator means an empty folder: neither a half-written archive
  // nor a temporary file is left.
  EXPECT_EQ(fs::directory_iterator(tmp / "out"), fs::directory_iterator());
  EXPECT_FALSE(Exists("supplemental/Show/indices.json"));
  // No folder for the archive: nothing is written.
  EXPECT_FALSE(library.ExportSlideShow("supplemental/Show/sub", (tmp / "none" / "x").string()));
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST_F(SupplementalLibraryTest, HostileArchivesAreRefusedWithoutAPhantomFolder) {
  Touch("outside/keep.png", "keep");
  SupplementalLibrary library;
  library.ReloadLibrary();
  Python(
      "import zipfile\n"
      "with zipfile.ZipFile('" +
      (tmp / "Climb.vlSlides").string() +
      "', 'w') as z:\n"
      "    z.writestr('ok.png', b'fine')\n"
      "    z.writestr('../x.png', b'escaped')\n"
      "    z.writestr('indices.json', '[{\"index\": 0, \"path\": \"ok.png\"}]')\n"
      "with zipfile.ZipFile('" +
      (tmp / "Order.vlSlides").string() +
      "', 'w') as z:\n"
      "    z.writestr('ok.png', b'fine')\n"
      "    z.writestr('indices.json', '[{\"index\": 0, \"path\": \"../../x\"}]')\n"
      "with zipfile.ZipFile('" +
      (tmp / "Loose.vlSlides").string() +
      "', 'w') as z:\n"
      "    z.writestr('ok.png', b'fine')\n"
      "    z.writestr('indices.json', '[3, {\"path\": \"ok.png\"}, {\"index\": 0}]')\n"
      "open('" +
      (tmp / "Plain.vlSlides").string() + "', 'w').write('not a zip')\n");
  const std::vector<std::string> outside = Listing(ProgramData() / "outside");
  for (const char* name : {"Climb", "Order", "Plain"}) {
    SCOPED_TRACE(name);
    VelmoraTest::RecordingSink log;
    EXPECT_TRUE(library.ImportSlideShow(Boost(tmp / (std::string(name) + ".vlSlides"))).empty());
    EXPECT_TRUE(log.Contains(name));
    EXPECT_FALSE(Exists(std::string("supplemental/") + name));
    EXPECT_FALSE(Listed(library, std::string("supplemental/") + name));
    // The map of numbers is checked as well, because Listed looks only at files and folders and
    // would not notice a number left behind for a refused show.
    EXPECT_EQ(library.GetIndexMap().count(std::string("supplemental/") + name), 0u);
  }
  EXPECT_FALSE(fs::exists(ProgramData() / "x.png"));
  EXPECT_FALSE(fs::exists(ProgramData().parent_path() / "x"));
  EXPECT_EQ(Listing(ProgramData() / "outside"), outside);
  // Elements of the wrong shape are skipped with a warning; the rest comes.
  VelmoraTest::RecordingSink log;
  // None of the three elements is complete: a bare number, one without an index and one without a
  // path. The picture is still unpacked, but only the folder itself is in the returned list.
  EXPECT_EQ(library.ImportSlideShow(Boost(tmp / "Loose.vlSlides")), PathList{"supplemental/Loose"});
  EXPECT_TRUE(log.Contains("skipped"));
  EXPECT_TRUE(Exists("supplemental/Loose/ok.png"));
}

// The fuzz target's seed and damaged forms of it (cut short, bytes
// changed) through its body: whatever is imported stays in the show's
// folder, and a refused archive leaves nothing behind.
TEST_F(SupplementalLibraryTest, TheSlideShowFuzzBodyTakesTheSeedAndItsDamagedForms) {
  std::vector<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(VelmoraTest::SourceDir() / "fuzz/seeds/slide-show"))
    inputs.push_back(VelmoraTest::ReadFileBytes(entry.path()));
  ASSERT_FALSE(inputs.empty());
  const std::string seed = inputs[0];
  // A fixed seed gives the same damaged inputs on every run, so an input that fails can be found
  // again.
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = seed;
    if (i % 2) {
      // The remainder is taken of the size plus one, so the result can be anything from an empty
      // input to the whole seed.
      bytes.resize(random() % (bytes.size() + 1));
    } else {
      // Up to three bytes change, as a position can be drawn twice and a new value can equal the
      // old one. The seed must not be empty, since the position is a remainder of its size.
      for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    inputs.push_back(bytes);
  }
  // There are no expectations here; the body has to notice a bad result itself. The undamaged
  // seeds come first, so a failure on them is not hidden behind the damaged ones.
  for (const std::string& bytes : inputs)
    VelmoraFuzz::SlideShowImportOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size());
}

}  // namespace
