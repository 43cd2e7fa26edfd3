// Zipped projects: the export's members, methods and progress as Python's
// zipfile reads them, a cancelled or refused export leaving nothing that
// looks finished, the round trip through UnzipVLGZ and ImportProject, and
// hostile archives that must not write anything outside their folder.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/ProgressOwner.h"
#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Entry = VolumeLibrary::LibraryEntry;

namespace {

struct RecordingOwner : ProgressOwner {
  void OpenProgressBar(std::string caption) override { captions.push_back(caption); }
  void UpdateProgressBar(float fraction) override { values.push_back(fraction); }
  void CloseProgressBar() override { ++closed; }
  std::vector<std::string> captions;
  std::vector<float> values;
  int closed = 0;
};

// Ends in a space so that callers append the subcommand directly. The script path stands in single
// quotes, which lets the shell accept a source folder with spaces in its name.
std::string ZipTool() {
  return "/usr/bin/python3 '" +
         (VelmoraTest::SourceDir() / "tests" / "DataLibraries" / "zip_tool.py").string() + "' ";
}

// Python's view of an archive: "name method" per member, then testzip's.
std::vector<std::string> PythonListing(const fs::path& archive) {
  // Standard error is folded into the output, so a Python traceback appears in the failure message
  // below.
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand(ZipTool() + "list '" + archive.string() + "' 2>&1");
  // EXPECT rather than ASSERT, because googletest's fatal assertions return without a value and
  // this function returns a vector.
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches at the start of the line alone, which makes it a prefix test.
    if (line.rfind("testzip:", 0) == 0) {
      lines.push_back(line);
      continue;
    }
    // The tool separates its columns with tabs. "S.vlk", a tab, "8", a tab and further columns
    // become "S.vlk 8". If there is no second tab, the computed length is huge and substr stops at
    // the end of the line.
    const size_t tab = line.find('\t');
    const size_t second = line.find('\t', tab + 1);
    lines.push_back(line.substr(0, tab) + " " + line.substr(tab + 1, second - tab - 1));
  }
  return lines;
}

// Returns void so that ASSERT can be used. A fatal failure here ends this helper alone: the
// calling test is marked failed but runs on.
void RunPython(const std::string& arguments) {
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand(ZipTool() + arguments + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
}

// Runs what the workers and the engine thread have queued.
void Drain() {
  // The wait comes first because a worker may hand its last step to the engine thread. An Update
  // run before the workers finish could miss that step.
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
}

// Gives each test its own reloaded library and a way to build a complete project on disk.
// googletest constructs a new fixture per test, so entries held in memory don't carry over.
class ProjectArchive : public LibraryTest::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a library
    // that didn't load.
    ASSERT_TRUE(library.ReloadLibrary());
  }

  // Project S with a .vlk and a mesh folder of two files, filed unsigned.
  fs::path MakeProject(StorageTest::Bricks* bricks = nullptr) {
    // When the caller passes bricks, it gets back the voxel data written here and can compare it
    // with what a later copy returns.
    ProjectIO::Project project = Write("S", StorageTest::SmallLayout(8, 2, 1), bricks);
    project.Close();
    const fs::path folder = ProjectsDir() / "S";
    std::string mask(3 << 20, '\0');
    // Fills 3 MiB with varying bytes instead of one repeated value. Indices 0, 1, 2 and 3 give 0,
    // 15, 30 and 46, and the cast keeps the low eight bits. The sequence repeats after 131072
    // bytes.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<char>((i * 7919) >> 9);
    VelmoraTest::WriteFileBytes(folder / "S.vlk", mask);
    fs::create_directories(folder / "S_meshes" / "default");
    VelmoraTest::WriteFileBytes(folder / "S_meshes" / "default" / "m1.bin", "first mesh");
    VelmoraTest::WriteFileBytes(folder / "S_meshes" / "default" / "m2.bin", "second mesh");
    // The import files the project under the name "S", which the tests then pass to ExportProject.
    EXPECT_TRUE(library.ImportProject((folder / "S.vlg").string()));
    EXPECT_EQ(library.GetEntry("S").isSigned, Entry::NOT_SIGNED);
    return folder / "S.vlg";
  }

  VolumeLibrary library;
};

// Checks the finished archive through Python, then splits the recorded fractions back into stages.
TEST_F(ProjectArchive, ExportWritesTheMembersInOrderWithProgressInThreeStages) {
  MakeProject();
  RecordingOwner owner;
  const fs::path archive = tmp / "out" / "S.vlgz";
  fs::create_directories(archive.parent_path());
  ASSERT_TRUE(library.ExportProject("S", archive.string(), &owner));
  Drain();
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive.string() + ".part"));
  // Method 0 is stored and 8 is deflated, so the .vlk alone is compressed. Folders are members of
  // their own and come before what they hold. "testzip:None" means Python read all the members
  // without finding a bad checksum.
  EXPECT_EQ(PythonListing(archive),
            (std::vector<std::string>{"S.vlg 0", "S.vlm 0", "S.vlk 8", "S_meshes/ 0",
                                      "S_meshes/default/ 0", "S_meshes/default/m1.bin 0",
                                      "S_meshes/default/m2.bin 0", "testzip:None"}));
  EXPECT_EQ(owner.captions, std::vector<std::string>{"Exporting Project: S"});
  EXPECT_EQ(owner.closed, 1);
  ASSERT_FALSE(owner.values.empty());
  // Each stage reports from its base over one third: the project file from
  // 0, the mask file from 0.33, the meshes from 0.66 (the mesh stage starts
  // with its base itself, before the first file).
  const float bases[] = {0.0f, 0.33f, 0.66f};
  int stage = 0;
  // The first value of each stage is collected here, beginning with the very first report.
  std::vector<float> firsts{owner.values.front()};
  float previous = 0.0f;
  for (float value : owner.values) {
    // A stage ends when the value falls back or leaves the stage's third.
    if (value < previous || value > bases[stage] + 0.33334f) {
      ++stage;
      // Must stop the test before the next check, since a fourth stage would index past the end of
      // bases.
      ASSERT_LT(stage, 3) << ::testing::PrintToString(owner.values);
      firsts.push_back(value);
    }
    EXPECT_GE(value, bases[stage]) << ::testing::PrintToString(owner.values);
    previous = value;
  }
  // Two changes of stage mean three stages were seen, so none was skipped.
  EXPECT_EQ(stage, 2) << ::testing::PrintToString(owner.values);
  ASSERT_EQ(firsts.size(), 3u);
  EXPECT_LE(firsts[0], 0.33334f);
  EXPECT_GE(firsts[1], 0.33f);
  EXPECT_FLOAT_EQ(firsts[2], 0.66f);
  // The last stage starts at 0.66 and spans a third, so it tops out near 0.993 and never reports a
  // full 1.0.
  EXPECT_LT(owner.values.back(), 1.0f);
}

TEST_F(ProjectArchive, ACancelDuringTheProjectFileLeavesNoFile) {
  MakeProject();
  // One worker, held until the export is queued and cancelled, so the
  // cancel is seen while the project file is packed.
  TaskManager* pool = TaskManager::GetInstance();
  // With a single worker, the blocking task below occupies the whole pool and the export has to
  // wait in the queue.
  pool->Start(1);
  std::mutex mutex;
  std::condition_variable wake;
  bool release = false;
  pool->AddTask(new TaskManager::Task([&](std::function<void()>&) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a release set before the worker starts waiting, and wake-ups without a
    // notification.
    wake.wait(lock, [&] { return release; });
  }));
  const fs::path archive = tmp / "cancelled.vlgz";
  RecordingOwner owner;
  ASSERT_TRUE(library.ExportProject("S", archive.string(), &owner));
  library.CancelProjectExport();
  {
    // The flag changes under the mutex, so the worker can't check it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  wake.notify_all();
  // Also keeps the lambda's references valid: mutex, wake and release live on this stack, and the
  // waiting task must finish before they go.
  Drain();
  // The pool is shared through GetInstance, so the usual worker count is put back for the tests
  // that follow.
  pool->Start(TaskManager::WorkerCountFor(SB::UsableCores()));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive.string() + ".part"));
  // A cancelled export still closes its progress bar, and does so once.
  EXPECT_EQ(owner.closed, 1);
}

// Each case breaks one condition and expects its own message, with the file at the destination
// unchanged.
TEST_F(ProjectArchive, RefusedExportsNeverTouchTheDestination) {
  const fs::path vlg = MakeProject();
  Entry folderEntry;
  folderEntry.name = "Folder";
  folderEntry.path = vlg.parent_path().string();  // a project folder, not a file
  // Put straight into the library, so the entry exists with a path that doesn't name a project
  // file.
  library.PutEntry(folderEntry);
  Entry notProject;
  notProject.name = "Notes";
  notProject.path = (tmp / "notes.txt").string();
  VelmoraTest::WriteFileBytes(tmp / "notes.txt", "text");
  library.PutEntry(notProject);
  const fs::path kept = tmp / "kept.vlgz";
  fs::create_directories(tmp / "a folder");
  const struct {
    std::string name;
    fs::path destination;
    std::string message;
  } cases[] = {
      {"Missing", kept, "Cannot export because file entry does not exist"},
      {"Notes", kept, "Cannot export because entry does not contain a project file"},
      {"Folder", kept, "Cannot export because project file is invalid"},
      {"S", tmp / "a folder", "Cannot export because destination file is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so a file damaged by one case can't affect the next.
    VelmoraTest::WriteFileBytes(kept, "keep");
    // Messages accumulate across the cases. Comparing with the count before the call shows that
    // exactly one was added.
    const size_t before = Messages().size();
    EXPECT_FALSE(library.ExportProject(c.name, c.destination.string()));
    // Lets any work that was queued in spite of the refusal run before the destination is
    // inspected.
    Drain();
    ASSERT_EQ(Messages().size(), before + 1);
    EXPECT_EQ(Messages().back(), c.message + "\n");
    EXPECT_EQ(VelmoraTest::ReadFileBytes(kept), "keep");
    EXPECT_FALSE(fs::exists(kept.string() + ".part"));
  }
}

// Follows a project out through export and back through unpacking and import, comparing files,
// database directories and bricks with the original.
TEST_F(ProjectArchive, RoundTripReadsEveryBrickBackByteIdentical) {
  StorageTest::Bricks bricks;
  const fs::path vlg = MakeProject(&bricks);
  const fs::path archive = tmp / "S.vlgz";
  ASSERT_TRUE(library.ExportProject("S", archive.string()));
  Drain();
  RecordingOwner owner;
  // The path and caption are checked straight after the call, but the closing of the bar after
  // Drain.
  const auto unpacked = library.UnzipVLGZ(archive.string(), (tmp / "colleague").string(), &owner);
  EXPECT_EQ(unpacked.string(), (tmp / "colleague" / "S.vlg").string());
  EXPECT_EQ(owner.captions, std::vector<std::string>{"Importing S.vlgz"});
  Drain();
  EXPECT_EQ(owner.closed, 1);
  for (const char* file : {"S.vlg", "S.vlm", "S.vlk", "S_meshes/default/m1.bin"})
    EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "colleague" / file),
              VelmoraTest::ReadFileBytes(vlg.parent_path() / file))
        << file;
  VolumeLibrary colleague;
  ASSERT_TRUE(colleague.ReloadLibrary());
  // Removing S first means the entry found after the import, with the new path, can come only from
  // that import.
  colleague.DeleteEntry("S");
  ASSERT_TRUE(colleague.ImportProject(unpacked));
  EXPECT_EQ(colleague.GetEntry("S").path, unpacked.string());
  ProjectIO::Project original = ProjectIO::OpenProject(vlg.string());
  ProjectIO::Project copy = ProjectIO::OpenProject(unpacked.string());
  EXPECT_EQ(copy.GetDBAccessor().GetDirectories(), original.GetDBAccessor().GetDirectories());
  // The key is a pair, and both halves go to ReadSync to fetch the same brick from the unpacked
  // copy.
  for (const auto& [key, brick] : bricks)
    EXPECT_TRUE(
        StorageTest::SameBytes(StorageTest::ReadSync(copy, key.first, key.second, false), brick))
        << key.first << "/" << key.second;
  copy.Close();
  original.Close();
}

TEST_F(ProjectArchive, AnArchiveFromPythonWithBackslashNamesImports) {
  StorageTest::Bricks bricks;
  const fs::path vlg = MakeProject(&bricks);
  const fs::path folder = vlg.parent_path();
  const fs::path archive = tmp / "FromWindows.vlgz";
  // Arguments of the form name=path add a file, and a bare name ending in a backslash adds a
  // folder. The shell's single quotes keep the backslashes literal. No .vlk is packed, so the
  // import also has to work without a mask file.
  RunPython("make '" + archive.string() + "' S.vlg='" + (folder / "S.vlg").string() + "' S.vlm='" +
            (folder / "S.vlm").string() +
            "' 'S_meshes\\' 'S_meshes\\default\\' 'S_meshes\\default\\m1.bin=" +
            (folder / "S_meshes" / "default" / "m1.bin").string() + "'");
  const auto unpacked = library.UnzipVLGZ(archive.string());
  // Without a destination the archive unpacks into a folder of its own name beside it. This is
  // fatal on failure because the later steps read from that folder.
  ASSERT_EQ(unpacked.string(), (tmp / "FromWindows" / "S.vlg").string());
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "FromWindows" / "S_meshes" / "default" / "m1.bin"),
            "first mesh");
  library.DeleteEntry("S");
  ASSERT_TRUE(library.ImportProject(unpacked.string()));
  ProjectIO::Project copy = ProjectIO::OpenProject(unpacked.string());
  for (const auto& [key, brick] : bricks)
    EXPECT_TRUE(
        StorageTest::SameBytes(StorageTest::ReadSync(copy, key.first, key.second, false), brick));
  copy.Close();
}

// For each kind, the result must be empty, the log must name the offending member, and the disk
// must stay as it was.
TEST_F(ProjectArchive, HostileArchivesWriteNothingAndNameTheMember) {
  const struct {
    std::string kind;
    std::string member;
  } cases[] = {{"parent", "../x"},
               {"absolute", "/abs"},
               // Named as read: a backslash separates folders.
               {"backslash", "a/../../x"},
               {"symlink", "link"},
               {"bomb", "bomb.bin"},
               {"unlisted", "deep/file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path archive = tmp / "in" / (c.kind + ".vlgz");
    fs::create_directories(archive.parent_path());
    RunPython("hostile '" + archive.string() + "' " + c.kind);
    // A new sink per case, so a message logged for an earlier archive can't satisfy this one.
    VelmoraTest::RecordingSink log;
    const fs::path target = tmp / "in" / "target";
    EXPECT_TRUE(library.UnzipVLGZ(archive.string(), target.string()).empty());
    EXPECT_TRUE(log.Contains(c.member)) << log.Text();
    // Nothing of the archive anywhere: not in its folder, not beside it.
    EXPECT_FALSE(fs::exists(target)) << c.kind;
    // Where an escape would land: from in/target, both "../x" and "a/../../x" resolve to in/x. The
    // next check covers one folder further up.
    EXPECT_FALSE(fs::exists(tmp / "in" / "x"));
    EXPECT_FALSE(fs::exists(tmp / "x"));
    EXPECT_FALSE(fs::exists(tmp / "in" / "ok.txt"));
  }
  // An absolute member name would ignore the target folder altogether, so the root is checked too.
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(ProjectArchive, AnUnpackingNeverReplacesAFile) {
  const fs::path archive = tmp / "two.vlgz";
  VelmoraTest::WriteFileBytes(tmp / "a.bin", "archive a");
  // Both members carry "archive a", so an overwritten S.vlg would no longer read "mine". new.txt
  // comes first in the archive and has no conflict of its own, which shows whether a refused
  // unpacking leaves other members behind.
  RunPython("make '" + archive.string() + "' new.txt='" + (tmp / "a.bin").string() + "' S.vlg='" +
            (tmp / "a.bin").string() + "'");
  fs::create_directories(tmp / "occupied");
  VelmoraTest::WriteFileBytes(tmp / "occupied" / "S.vlg", "mine");
  VelmoraTest::RecordingSink log;
  EXPECT_TRUE(library.UnzipVLGZ(archive.string(), (tmp / "occupied").string()).empty());
  EXPECT_TRUE(log.Contains((tmp / "occupied" / "S.vlg").string())) << log.Text();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "occupied" / "S.vlg"), "mine");
  // new.txt must be absent as well: one conflict leaves the whole folder as it was.
  EXPECT_EQ(Listing(tmp / "occupied"), std::vector<std::string>{"S.vlg"});
}

// The choice goes by extension and count, since all members hold the same single byte. With two
// .vlg files and one .ims, no .vlg is unique and c.ims is taken; with two of each, nothing is.
TEST_F(ProjectArchive, TheUnpackedProjectIsTheOneVlgElseTheOneIms) {
  VelmoraTest::WriteFileBytes(tmp / "bytes", "x");
  const std::string bytes = (tmp / "bytes").string();
  const struct {
    std::vector<std::string> members;
    std::string expected;
  } cases[] = {{{"a.vlg", "n.txt"}, "a.vlg"},
               {{"a.vlg", "b.vlg", "c.ims"}, "c.ims"},
               {{"a.vlg", "b.vlg", "c.ims", "d.ims"}, ""},
               {{"n.txt"}, ""}};
  int n = 0;
  for (const auto& c : cases) {
    // X0, X1 and so on give each case its own archive and so its own folder, which keeps one
    // case's files from blocking the next.
    const fs::path archive = tmp / ("X" + std::to_string(n++) + ".vlgz");
    std::string arguments = "make '" + archive.string() + "'";
    for (const std::string& member : c.members) arguments += " " + member + "=" + bytes;
    RunPython(arguments);
    // An empty destination: the folder named after the archive, beside it.
    const auto unpacked = library.UnzipVLGZ(archive.string());
    const fs::path folder = archive.parent_path() / archive.stem();
    EXPECT_EQ(unpacked.string(),
              c.expected.empty() ? std::string() : (folder / c.expected).string());
    // The members stay unpacked even when no project could be chosen and the returned path is
    // empty.
    EXPECT_TRUE(fs::exists(folder / c.members.front()));
  }
}

TEST_F(ProjectArchive, ANonZipFileGivesAnEmptyPathAndNoFolder) {
  VelmoraTest::WriteFileBytes(tmp / "plain.vlgz", "this is not an archive at all");
  EXPECT_TRUE(library.UnzipVLGZ((tmp / "plain.vlgz").string()).empty());
  EXPECT_FALSE(fs::exists(tmp / "plain"));
  EXPECT_TRUE(library.UnzipVLGZ((tmp / "missing.vlgz").string()).empty());
  // An archive handed directly to ImportProject, without unpacking, is refused as well.
  EXPECT_FALSE(library.ImportProject((tmp / "plain.vlgz").string()));
}

}  // namespace

namespace {

// The extraction every archive goes through, below the library's own
// checks: a link member is never written, and a member that inflates past
// its declared size is stopped and removed.
TEST(ArchiveExtractionOfOutsideArchives, LinkMembersAndOversizedMembersAreNotWritten) {
  VelmoraTest::TempDir tmp;
  for (const std::string kind : {"symlink", "bomb"}) {
    SCOPED_TRACE(kind);
    const fs::path archive = tmp / (kind + ".zip");
    RunPython("hostile '" + archive.string() + "' " + kind);
    // Declared before the reader, so the handle is destroyed after it.
    SB::FileHandle handle =
        SB::FileSystem::OpenFile(archive.string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    SB::ZipReader reader(handle);
    ASSERT_TRUE(reader.IsValid());
    const fs::path target = tmp / (kind + "-out");
    // The call reports failure, yet the harmless member stays on disk. UnzipVLGZ is stricter: for
    // these two kinds it leaves no target folder at all.
    EXPECT_FALSE(SB::UnzipTo(reader, target.string()));
    EXPECT_EQ(VelmoraTest::ReadFileBytes(target / "ok.txt"), "harmless");
    EXPECT_EQ(LibraryTest::LibraryFixture::Listing(target), std::vector<std::string>{"ok.txt"});
  }
}

}  // namespace
