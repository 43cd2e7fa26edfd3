// Creating a library project from an image series through the channel: the
// replies in order, the project `velmora convert` makes of the same files,
// the bit-depth and voxel-size fields, and requests that must change nothing.
#include <filesystem>
#include <regex>

#include "DataLibraries/VolumeLibrary.h"
#include "EngineFixture.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Raster.h"
#include "IPC/IPCCommand.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"

namespace {

namespace fs = std::filesystem;
using IPCTest::kEnd;
using Lines = std::vector<std::string>;

// The client's line for a reply, with the quotes and backslashes JSON escapes.
std::string JsonReply(const std::string& text) {
  // Only the quote and the backslash are escaped: `a"b` becomes `a\"b` inside the reply.
  // IPCTest::Reply inserts its text as it stands, so expected lines that quote a project name have
  // to be built here.
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "{\"reply\": \"" + escaped + "\"}";
}

// Used with regex_match, so the whole JSON line has to fit, and group 1 holds the percentage as
// digits only.
const std::regex kProgress(R"(\{"reply": "Creating project: (\d+)% complete\.\.\."\})");

// Adds image series and an output folder to the running engine. The tests talk to the engine
// through the channel with Create, or run a command in this process with Direct, and then look at
// the files under m_out and at the engine's volume library.
class CreateProject : public IPCTest::Engine {
 protected:
  void SetUp() override {
    IPCTest::Engine::SetUp();
    // A skip in the base SetUp returns only from that function, so control still arrives here.
    // m_core is then null and the test needs no files.
    if (!m_core) return;
    m_files = std::make_unique<VelmoraTest::TempDir>();
    m_out = m_files->Path() / "projects";
    fs::create_directories(m_out);
  }
  void TearDown() override {
    // m_core belongs to the application inside m_driver, which the base TearDown destroys, so the
    // project must be let go before that call. After a skipped SetUp there is no core to ask.
    if (m_core) m_core->SetProject(nullptr);
    IPCTest::Engine::TearDown();
    // Reset after the engine is gone, so that the folder outlives whatever the engine still uses
    // in it.
    m_files.reset();
  }

  // A series in a folder of its own; the path of its first file.
  std::string Series(const std::string& kind, const std::string& folder, int count, int width,
                     int height, int broken = 0) {
    // Files are numbered from 1, and `broken` is such a number; 0 means that all files are good
    // and leaves the option out. A folder for each series keeps its files apart from another
    // series, which matters because the replies state how many files were found.
    const fs::path dir = m_files->Path() / folder;
    const auto run = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/IPC/image_series.py").string() +
        " " + kind + " " + IPCTest::ShellQuote(dir.string()) + " img_ " + std::to_string(count) +
        " " + std::to_string(width) + " " + std::to_string(height) +
        (broken ? " --broken " + std::to_string(broken) : std::string()) + " 2>&1");
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns a string. The script's output, errors included, becomes the failure text.
    EXPECT_EQ(run.status, 0) << run.output;
    return (dir / (std::string("img_1") + (kind == "png8" ? ".png" : ".tif"))).string();
  }
  // Builds the five tab-separated fields of a type 1 request: reference file, directory, name, bit
  // depth, voxel size. An empty depth or voxel size still gets its tab, so the count stays five.
  // An empty `dir` selects m_out.
  Lines Create(const std::string& reference, const std::string& name, const std::string& depth,
               const std::string& voxelSize, const fs::path& dir = {}) {
    return Send(1, reference + "\t" + (dir.empty() ? m_out : dir).string() + "\t" + name + "\t" +
                       depth + "\t" + voxelSize);
  }
  // Runs the command in this process (no channel) until it finishes.
  Lines Direct(const std::string& text) {
    // The replies come straight from the command's queue, so they are plain text: no JSON
    // wrapping, no escapes and no closing end line as Send returns.
    const std::shared_ptr<IPCCommand> command = CreateIPCCommand(1, m_core);
    std::string payload = text;
    // A command takes its text as all bytes but the last, so without this NUL the last character
    // of the request would be lost.
    payload.push_back('\0');
    // Execute gets a thread of its own while this one keeps driving frames, so a command that
    // waits for the engine thread can be served. The captured payload and command stay alive until
    // the join below.
    std::thread run([&] { command->Execute(payload.data(), payload.size()); });
    Lines replies;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // IsFinished stays false while replies are queued, so the loop has to take them out as well as
    // wait. The deadline ends only this loop; the join still waits for Execute to return.
    while (!command->IsFinished() && std::chrono::steady_clock::now() < end) {
      while (command->HasMessage()) replies.push_back(command->PopMessage());
      Frame();
    }
    // Joining before the last drain means that everything Execute itself pushed is in the queue by
    // then, also when the loop ended at its deadline.
    run.join();
    while (command->HasMessage()) replies.push_back(command->PopMessage());
    EXPECT_TRUE(command->IsFinished());
    return replies;
  }
  // Runs the host program as a separate process, so what it reports about a project comes from the
  // files and not from this engine's memory. Its error output is merged into the returned text.
  std::string Velmora(const std::string& arguments) {
    const auto run = VelmoraTest::RunCommand(VELMORA_HOST_BINARY " " + arguments + " 2>&1");
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.output;
    return run.output;
  }
  // A project is a folder with a file of the same name in it: "Keep" gives projects/Keep/Keep.vlg.
  fs::path Vlg(const std::string& name) const { return m_out / name / (name + ".vlg"); }

  // Held by pointer so that it is made only after the engine has started and can be dropped at a
  // fixed point in TearDown. m_out lies inside it.
  std::unique_ptr<VelmoraTest::TempDir> m_files;
  fs::path m_out;
};

// The progress values of the replies from `from`, which must all be
// progress; the index after them.
size_t ExpectRisingProgress(const Lines& got, size_t from) {
  // Equal neighbours pass; only a falling value fails. With replies Found, 0%, 40%, 100%, Finished
  // and `from` 1, the loop stops at Finished and returns 4, where the caller goes on comparing.
  size_t i = from;
  // Below every possible percentage, so a first value of 0 is accepted.
  int last = -1;
  std::smatch match;
  while (i < got.size() && std::regex_match(got[i], match, kProgress)) {
    const int value = std::stoi(match[1]);
    EXPECT_GE(value, last) << got[i];
    last = value;
    ++i;
  }
  EXPECT_GT(i, from) << "no progress reply";
  EXPECT_EQ(last, 100);
  return i;
}

TEST_F(CreateProject, TiffSeriesBecomesTheProjectConvertMakesWithTheSentVoxelSize) {
  // Large enough for a pyramid of more than one level, which the brick comparison further down
  // asserts before it relies on it.
  const std::string reference = Series("tiff16", "series", 8, 300, 200);
  const Lines got = Create(reference, "Acquired", "", "0.5,0.5,2");
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], JsonReply("Found 8 file(s) from which to create the project."));
  size_t i = ExpectRisingProgress(got, 1);
  // Comparing the whole rest of the list, not single lines, also fails on an extra or misplaced
  // reply between the last progress line and the end.
  EXPECT_EQ(Lines(got.begin() + long(i), got.end()),
            (Lines{JsonReply("Finished creating project."),
                   JsonReply("Added project \"Acquired\" to library."),
                   JsonReply("Voxel size set to (0.5, 0.5, 2)."), kEnd}));

  VolumeLibrary* library = m_core->GetVolumeLibrary();
  ASSERT_TRUE(library->HasEntry("Acquired"));
  const VolumeLibrary::LibraryEntry entry = library->GetEntry("Acquired");
  EXPECT_EQ(entry.path, Vlg("Acquired").string());
  EXPECT_EQ(entry.dataType, "16-Bit");
  EXPECT_EQ(entry.type, VolumeLibrary::LibraryEntry::DENSE);
  // The library file on disk holds it too.
  VolumeLibrary reloaded;
  // A second library object reads the list again, so the entry cannot come from the engine's copy
  // in memory.
  reloaded.ReloadLibrary();
  EXPECT_TRUE(reloaded.HasEntry("Acquired"));

  const std::string info = Velmora("info --json " + IPCTest::ShellQuote(Vlg("Acquired").string()));
  // Accepts the third value written as 2 or as 2.0, since both are the same JSON number.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"("voxelSize": \[0\.5, 0\.5, 2(\.0)?\])")))
      << info;

  // Every brick equals the one `velmora convert` stores from the same files.
  std::string files;
  for (int n = 1; n <= 8; ++n)
    files +=
        IPCTest::ShellQuote(
            (fs::path(reference).parent_path() / ("img_" + std::to_string(n) + ".tif")).string()) +
        " ";
  // No voxel size is passed here, so the two projects are compared only by their structure and
  // bricks below, not by that setting.
  Velmora("convert " + files + IPCTest::ShellQuote((m_out / "Converted").string()));
  ProjectIO::Project ours =
      ProjectIO::OpenProject(boost::filesystem::path(Vlg("Acquired").string()));
  ProjectIO::Project theirs =
      ProjectIO::OpenProject(boost::filesystem::path(Vlg("Converted").string()));
  // Equal height and branching come first: the node count is derived from `ours` alone, and the
  // same index has to mean the same brick in both projects.
  ASSERT_TRUE(ours.GetImplementation() && theirs.GetImplementation());
  ASSERT_EQ(ours.GetPyramidHeight(), theirs.GetPyramidHeight());
  ASSERT_EQ(ours.GetTreeK(), theirs.GetTreeK());
  ASSERT_GT(ours.GetPyramidHeight(), 0);  // more than one brick is compared
  int64_t nodes = 0, level = 1;
  // Adds up the nodes of all levels, each having GetTreeK() times as many as the one before. With
  // a height of 1 and a factor of 8 that is 1 + 8 = 9 nodes.
  for (int h = 0; h <= ours.GetPyramidHeight(); ++h, level *= ours.GetTreeK()) nodes += level;
  for (int node = 0; node < nodes; ++node) {
    const Raster a = ConversionTest::ReadBrick(ours, 0, node);
    const Raster b = ConversionTest::ReadBrick(theirs, 0, node);
    // Both size checks stop the test before memcmp: unequal sizes would let it read past the
    // shorter buffer, and two empty bricks would compare as equal without proving anything.
    ASSERT_EQ(a.GetDataSize(), b.GetDataSize()) << node;
    ASSERT_GT(a.GetDataSize(), 0u) << node;
    EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()), 0) << "brick " << node;
  }
  EXPECT_EQ(ours.GetDataType(), ProjectIO::UINT16);
}

TEST_F(CreateProject, OnlyTheSingleCharacterEightMarksEightBit) {
  const std::string reference = Series("tiff16", "series", 3, 40, 30);
  struct Case {
    std::string depth;
    bool eightBit;
  };
  // "08" and "8 " would both become 8 in a lenient number parser, so these cases hold the field to
  // an exact text comparison. Any other text leaves the data at 16 bits and is not reported as an
  // error.
  const Case cases[] = {{"8", true}, {"08", false}, {"8 ", false}, {"16", false}};
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, so no case replaces the project of the one before it.
    const std::string name = "Depth" + std::to_string(n++);
    const Lines got = Create(reference, name, c.depth, "");
    ASSERT_GE(got.size(), 3u) << c.depth;
    EXPECT_EQ(got[0], JsonReply("Found 3 file(s) from which to create the project.")) << c.depth;
    // Checks both directions: the line has to be there for "8" and absent for the others. When it
    // is there, progress starts one reply later, at index 2 instead of 1.
    EXPECT_EQ(got[1] == JsonReply("Marked for downsampling to 8-bit."), c.eightBit) << c.depth;
    ExpectRisingProgress(got, c.eightBit ? 2 : 1);
    EXPECT_EQ(got.back(), kEnd);
    // The empty voxel-size field produces no reply, which puts the library line directly before
    // the end line.
    EXPECT_EQ(got[got.size() - 2], JsonReply("Added project \"" + name + "\" to library."));
    ProjectIO::Project project =
        ProjectIO::OpenProject(boost::filesystem::path(Vlg(name).string()));
    EXPECT_EQ(project.GetDataType(), c.eightBit ? ProjectIO::UINT8 : ProjectIO::UINT16) << c.depth;
    // Listed by the depth of its source.
    EXPECT_EQ(m_core->GetVolumeLibrary()->GetEntry(name).dataType, "16-Bit") << c.depth;
  }
}

TEST_F(CreateProject, VoxelSizeFieldAfterCreation) {
  const std::string reference = Series("tiff16", "series", 2, 40, 30);
  struct Case {
    std::string field;
    std::string reply;  // after "Added project ..."; empty: none
    glm::vec3 stored;
  };
  // Marks cases in which no size is applied. A real voxel size is never negative here, so it
  // cannot be mistaken for an expected value.
  const glm::vec3 none(-1.0f);
  // The success reply echoes the pieces as they were sent, joined by a comma and a space: "1e-1,
  // 3,4" keeps the blank before 3 and so shows two spaces there. A fourth piece is ignored, while
  // fewer than three are refused. The first piece that is no number is named, so ",," reports an
  // empty text and leaves two spaces in the reply. "nan" is refused although common float parsers
  // accept it.
  const Case cases[] = {
      {"0.5,0.5", "Voxel size was not applied; not enough comma-separated dimensions were found.",
       none},
      {"0.5,0.5,2,7", "Voxel size set to (0.5, 0.5, 2).", glm::vec3(0.5f, 0.5f, 2.0f)},
      {"1e-1, 3,4", "Voxel size set to (1e-1,  3, 4).", glm::vec3(0.1f, 3.0f, 4.0f)},
      {"0.5x,1,1", "Voxel size was not applied; 0.5x is not a number.", none},
      {"0.5,abc,2", "Voxel size was not applied; abc is not a number.", none},
      {",,", "Voxel size was not applied;  is not a number.", none},
      {"nan,1,1", "Voxel size was not applied; nan is not a number.", none},
      {"", "", none},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "Size" + std::to_string(n++);
    const Lines got = Create(reference, name, "", c.field);
    ASSERT_GE(got.size(), 3u) << c.field;
    // Takes the library line, the voxel-size reply if one is expected, and the end line. Starting
    // at the library line shows that an empty field adds nothing after it.
    Lines tail(got.end() - (c.reply.empty() ? 2 : 3), got.end());
    Lines want{JsonReply("Added project \"" + name + "\" to library.")};
    if (!c.reply.empty()) want.push_back(JsonReply(c.reply));
    want.push_back(kEnd);
    EXPECT_EQ(tail, want) << c.field;
    // A voxel size that cannot be applied does not undo the creation: the project stays listed.
    EXPECT_TRUE(m_core->GetVolumeLibrary()->HasEntry(name)) << c.field;
    if (c.stored != none) {
      ProjectIO::Project project =
          ProjectIO::OpenProject(boost::filesystem::path(Vlg(name).string()));
      // An exact float comparison, so "1e-1" has to be stored as the same float as the literal
      // 0.1f.
      EXPECT_EQ(project.GetVoxelSize(), c.stored) << c.field;
    }
  }
}

TEST_F(CreateProject, RefusedRequestsGiveOneReplyAndTouchNothing) {
  const std::string tiff = Series("tiff16", "series", 2, 40, 30);
  const std::string png = Series("png8", "pngs", 3, 40, 30);
  // An earlier project of the name the refused requests give.
  ASSERT_EQ(Create(tiff, "Keep", "", "").back(), kEnd);
  ASSERT_TRUE(fs::exists(Vlg("Keep")));
  // Taken once the project is complete; together with the write time they reveal a later rewrite,
  // even one that happens to give the same size.
  const auto keptSize = fs::file_size(Vlg("Keep"));
  const auto keptTime = fs::last_write_time(Vlg("Keep"));
  // Takes the name out of the library while the project's files stay on disk. If one of the
  // refused requests added an entry, the last check of this test would see it.
  m_core->GetVolumeLibrary()->DeleteEntry("Keep");

  const std::string missing = (m_files->Path() / "series" / "absent_1.tif").string();
  const std::string out = m_out.string();
  struct Case {
    std::string text;
    std::string reply;
  };
  // Each request that gets as far as a name uses "Keep", so one that slipped through would hit the
  // existing project. The third is one tab short, and the empty text counts as one empty field,
  // hence "has 1". No case expects a "Found" line, so the refusal comes before it.
  const Case cases[] = {
      {missing + "\t" + out + "\tKeep\t\t", "The file at \"" + missing + "\" could not be found."},
      {png + "\t" + out + "\tKeep\t\t",
       "The format of the specified files is not yet supported for project creation."},
      {tiff + "\t" + out + "\tKeep\t8",
       "Project creation needs 5 fields separated by tabs (reference file, directory, name, bit "
       "depth, voxel size); the request has 4."},
      {"",
       "Project creation needs 5 fields separated by tabs (reference file, directory, name, "
       "bit depth, voxel size); the request has 1."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Send(1, c.text), (Lines{JsonReply(c.reply), kEnd})) << c.text;
  // A NUL inside a field, through the channel as raw bytes.
  std::string withNul = tiff + "\t" + out + "\tKe";
  // Appended as a character, because a literal with a NUL in it would be cut off there when added
  // as a C string.
  withNul.push_back('\0');
  withNul += "ep\t\t";
  // Sent as ready-made bytes. The name is refused rather than shortened to "Ke" at the NUL.
  EXPECT_EQ(Send(IPCTest::Request(1, withNul)),
            (Lines{JsonReply("The name field holds a NUL byte."), kEnd}));
  EXPECT_EQ(fs::file_size(Vlg("Keep")), keptSize);
  EXPECT_EQ(fs::last_write_time(Vlg("Keep")), keptTime);
  EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("Keep"));
}

TEST_F(CreateProject, RefusedNamesAndFoldersThatAreNoProjectLeaveSentinelsInPlace) {
  const std::string tiff = Series("tiff16", "series", 2, 40, 30);
  // Sentinels beside and inside the directory, and in the folders a name
  // could reach.
  const fs::path dir = m_files->Path() / "lab" / "projects";
  // These include the places the bad names would resolve to: "../x" is the x beside the directory,
  // "a/b" is a/b below it, and "Plain" is an existing ordinary folder.
  for (const fs::path& folder : {dir, dir / "inner", dir.parent_path(), dir.parent_path() / "x",
                                 dir / "a" / "b", dir / "Plain"})
    fs::create_directories(folder), VelmoraTest::WriteFileBytes(folder / "sentinel.txt", "keep");
  VelmoraTest::WriteFileBytes(dir / "AFile", "not a project");
  // Seen through the link, this looks like a project folder, since it holds a Linked.vlg of the
  // matching name. It must be refused all the same, or replacing it would reach the image series
  // behind the link.
  fs::create_directory_symlink(m_files->Path() / "series", dir / "Linked");
  VelmoraTest::WriteFileBytes(m_files->Path() / "series" / "Linked.vlg", "a file in the target");

  // One of the two texts is filled in each case. It decides whether the "Found" line is expected
  // before the refusal.
  struct Case {
    std::string name;
    std::string reply;  // after "Found ..."; empty: refused before it
    std::string early;
  };
  const std::string d = dir.string();
  // A name that is bad in itself is refused before the series is looked at; one that collides with
  // something on disk is refused after the "Found" line. The control-character reply leaves the
  // name out instead of echoing it.
  const Case cases[] = {
      {"../x", "", "Could not create project: the project name \"../x\" holds a path separator."},
      {"", "", "Could not create project: the project name is empty."},
      {"a/b", "", "Could not create project: the project name \"a/b\" holds a path separator."},
      {".", "", "Could not create project: the project name \".\" names no new folder."},
      {"..", "", "Could not create project: the project name \"..\" names no new folder."},
      {"tab\x01", "", "Could not create project: the project name holds a control character."},
      {"Plain",
       "Could not create project \"Plain\": " + d +
           "/Plain exists and is not a project "
           "folder; it was left untouched.",
       ""},
      {"AFile",
       "Could not create project \"AFile\": " + d +
           "/AFile exists and is not a project "
           "folder; it was left untouched.",
       ""},
      {"Linked",
       "Could not create project \"Linked\": " + d +
           "/Linked exists and is not a "
           "project folder; it was left untouched.",
       ""},
  };
  for (const Case& c : cases) {
    const Lines got = Create(tiff, c.name, "", "", dir);
    if (c.reply.empty()) {
      EXPECT_EQ(got, (Lines{JsonReply(c.early), kEnd})) << c.name;
    } else {
      EXPECT_EQ(got, (Lines{JsonReply("Found 2 file(s) from which to create the project."),
                            JsonReply(c.reply), kEnd}))
          << c.name;
    }
  }
  // Read only after all cases have run, so damage done by any one of them shows up here.
  for (const fs::path& folder : {dir, dir / "inner", dir.parent_path(), dir.parent_path() / "x",
                                 dir / "a" / "b", dir / "Plain"})
    EXPECT_EQ(VelmoraTest::ReadFileBytes(folder / "sentinel.txt"), "keep") << folder;
  // A directory that is a file: storage cannot make the project there.
  EXPECT_EQ(Create(tiff, "Inside", "", "", dir / "AFile"),
            (Lines{JsonReply("Found 2 file(s) from which to create the project."),
                   JsonReply("Could not create project \"Inside\": cannot create the project " + d +
                             "/AFile/Inside: " + d + "/AFile is not a folder."),
                   kEnd}));
  // Neither the refused name "AFile" nor using this file as the parent directory may have changed
  // its content.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "AFile"), "not a project");
  EXPECT_TRUE(fs::exists(m_files->Path() / "series" / "Linked.vlg"));
  EXPECT_TRUE(fs::exists(m_files->Path() / "series" / "img_1.tif"));
}

TEST_F(CreateProject, SeriesWithAnUnreadableFileLeavesNoProject) {
  // The file number counts from 1 and the plane in the reply from 0, so broken file 5 is reported
  // as plane 4.
  const std::string reference = Series("tiff16", "broken", 8, 40, 30, /*broken=*/5);
  const Lines got = Create(reference, "Broken", "", "1,1,1");
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], JsonReply("Found 8 file(s) from which to create the project."));
  EXPECT_EQ(got.back(), kEnd);
  // The reply before the end line. Progress lines may come before it, as reading can fail partway,
  // so this test does not compare the whole list.
  const std::string last = got[got.size() - 2];
  // rfind with position 0 can match only at the start, which makes this a prefix test. The doubled
  // backslashes stand for the JSON escapes around the project name.
  EXPECT_EQ(last.rfind("{\"reply\": \"Could not create project \\\"Broken\\\": ", 0), 0u) << last;
  EXPECT_NE(last.find("plane 4 of frame 0 could not be read"), std::string::npos) << last;
  for (const std::string& line : got) EXPECT_EQ(line.find("Finished"), std::string::npos) << line;
  // Whatever was written before the bad plane was reached has to be gone, including the folder.
  EXPECT_FALSE(fs::exists(m_out / "Broken"));
  EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("Broken"));
}

TEST_F(CreateProject, ReplacingAProjectTheEngineShowsClosesItFirst) {
  const std::string reference = Series("tiff16", "series", 2, 40, 30);
  ASSERT_EQ(Create(reference, "Shown", "", "").back(), kEnd);
  // A true result does not yet mean that the project is there, so frames are run until the core
  // has one, for at most 30 seconds.
  ASSERT_TRUE(m_driver->GetApp()->OpenProjectByPath(Vlg("Shown").string()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!m_core->GetProject() && std::chrono::steady_clock::now() < until) Frame();
  ASSERT_NE(m_core->GetProject(), nullptr);
  // Same name as the project on show, but with 8 bits and another voxel size, so that old and new
  // can be told apart in the file afterwards.
  const Lines again = Create(reference, "Shown", "8", "2,2,2");
  EXPECT_EQ(Lines(again.end() - 3, again.end()),
            (Lines{JsonReply("Added project \"Shown\" to library."),
                   JsonReply("Voxel size set to (2, 2, 2)."), kEnd}));
  // The replaced project is closed and the new one is not opened in its place.
  EXPECT_EQ(m_core->GetProject(), nullptr);
  ProjectIO::Project project =
      ProjectIO::OpenProject(boost::filesystem::path(Vlg("Shown").string()));
  EXPECT_EQ(project.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(2.0f));
}

TEST_F(CreateProject, HugeFieldsAreAnsweredWithoutCreatingAnything) {
  const std::string tiff = Series("tiff16", "series", 2, 40, 30);
  // 1,048,576 bytes. Direct is used for these requests, so the size rules of the channel play no
  // part and the command itself has to cope.
  const std::string mebibyte(1u << 20, 'a');
  // A 1 MiB reference file and a 1 MiB name, each in a request of five fields.
  Lines got = Direct(mebibyte + "\t" + m_out.string() + "\tBig\t\t");
  // One reply means that the refusal was neither preceded by a "Found" line nor followed by
  // another message.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "The file at \"" + mebibyte + "\" could not be found.");
  got = Direct(tiff + "\t" + m_out.string() + "\t" + mebibyte + "\t\t");
  EXPECT_EQ(got, Lines{"Could not create project: the project name is longer than 200 bytes."});
  // The longest name that still fits is made.
  const std::string longest(200, 'n');
  got = Direct(tiff + "\t" + m_out.string() + "\t" + longest + "\t\t");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Added project \"" + longest + "\" to library.");
  EXPECT_TRUE(fs::exists(Vlg(longest)));
  // Removes the one project that was meant to be made; an empty folder afterwards proves that the
  // two refused requests left nothing behind.
  fs::remove_all(m_out / longest);
  EXPECT_TRUE(fs::is_empty(m_out));
  // One field of 1 MiB over the channel.
  EXPECT_EQ(Send("", "--type 1 --fill 1048570"),
            (Lines{JsonReply("Project creation needs 5 fields separated by tabs (reference file, "
                             "directory, name, bit depth, voxel size); the request has 1."),
                   kEnd}));
}

TEST_F(CreateProject, NngcatPeerReceivesTheSameReplies) {
  const std::string reference = Series("tiff16", "series", 2, 40, 30);
  const fs::path request = m_runtime->Path() / "create.bin";
  // The file holds the exact request, type bytes and NUL included, because nngcat sends the
  // content as it is.
  VelmoraTest::WriteFileBytes(
      request, IPCTest::Request(1, reference + "\t" + m_out.string() + "\tByNngcat\t\t1,2,3"));
  // Goes through RunWhileFrames, since the engine answers only while frames run. The exit status
  // is not checked, only what was printed.
  const auto result =
      RunWhileFrames("nngcat --pair0 --dial " + IPCTest::ShellQuote("ipc://" + Socket().string()) +
                     " --file " + request.string() + " --recv-timeout 3 --quoted 2>/dev/null");
  // This client shows the raw messages: each reply ends in a NUL, printed as \x00, and the end is
  // a message with just a tab, which the Python client reports as its end line. The texts are
  // searched one by one, so their order is not checked here.
  for (const char* text : {"\"Found 2 file(s) from which to create the project.\\x00\"",
                           "\"Finished creating project.\\x00\"",
                           "\"Added project \\\"ByNngcat\\\" to library.\\x00\"",
                           "\"Voxel size set to (1, 2, 3).\\x00\"", "\"\\t\\x00\""})
    EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
  EXPECT_TRUE(fs::exists(Vlg("ByNngcat")));
}

}  // namespace
