#include "SBFramework/SBFileSystem/SBFileSystem.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "SBFramework/SBFileSystem/VFSTestSupport.h"
#include "platform/KnownFolders.h"
#include "support/TestSupport.h"

namespace {

namespace stdfs = std::filesystem;
using SB::FileHandle;
using SB::FileSystem;
using SB::IFile;
using SB::Location;
using VelmoraTest::FakeHome;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RecordingSink;
using VelmoraTest::WriteFileBytes;

// The resource registry lives for the whole process and only grows, so tests
// that register archives or folders keep their members under a folder named
// after the test.
std::string Tag() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

std::string ReadAll(const FileHandle& handle) {
  std::string text(handle.GetSize(), '\0');
  handle.Read(text.data(), text.size());
  return text;
}

stdfs::path P(const boost::filesystem::path& p) { return stdfs::path(p.string()); }

// The working folder and the running program are known by their real paths,
// while the test's folders and the program's name may be reached through a
// symbolic link (a linked build tree or temporary folder): such paths are
// compared as real paths.
stdfs::path Real(const stdfs::path& p) { return stdfs::weakly_canonical(p); }

TEST(FileSystemLocations, RootsFollowHomeXdgAndTemp) {
  FakeHome home;
  const stdfs::path h = home.Home();
  stdfs::create_directories(h / ".config");
  WriteFileBytes(h / ".config/user-dirs.dirs",
                 "# written by xdg-user-dirs-update\n"
                 "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                 "XDG_MUSIC_DIR=\"/srv/music\"\n"
                 "XDG_VIDEOS_DIR=\"relative/not/allowed\"\n");
  struct Row {
    Location::Type type;
    stdfs::path root;
  } rows[] = {
      {Location::RoamingAppData, h / ".config"},
      {Location::LocalAppData, h / ".local/share"},
      {Location::ProgramData, h / ".local/state"},
      {Location::UserPictures, h / "Pictures"},
      {Location::UserVideos, h / "Videos"},  // a relative entry is ignored
      {Location::Documents, h / "Docs"},
      {Location::UserMusic, "/srv/music"},
      {Location::User, h},
      {Location::Temp, home.Root() / "temp"},
      {Location::ProgramFiles, stdfs::path(SB::Platform::ModuleFolder()).parent_path()},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(P(FileSystem::GetLocationRoot(row.type)), row.root) << "type " << row.type;
    EXPECT_EQ(P(FileSystem::GetAbsolutePath("a/b.txt", row.type)), row.root / "Velmora/a/b.txt")
        << "type " << row.type;
  }
  EXPECT_EQ(Real(P(FileSystem::GetLocationRoot(Location::InstallationDir))),
            Real(home.Root().parent_path()));  // two levels above <tmp>/work
  // The engine is linked into this test program, so its module is the program.
  EXPECT_EQ(Real(SB::Platform::ModuleFolder()),
            Real(stdfs::read_symlink("/proc/self/exe").parent_path()));
  EXPECT_TRUE(FileSystem::GetLocationRoot(Location::Resources).empty());
  EXPECT_TRUE(FileSystem::GetLocationRoot(Location::WorkingDir).empty());

  // Explicit XDG folders win; relative ones are ignored; TEMP unset falls back.
  home.Env().Set("XDG_DATA_HOME", (home.Root() / "data").string());
  home.Env().Set("XDG_CONFIG_HOME", "relative/config");
  home.Env().Set("TEMP", std::nullopt);
  home.Env().Set("TMPDIR", (home.Root() / "tmpdir").string());
  EXPECT_EQ(P(FileSystem::GetLocationRoot(Location::LocalAppData)), home.Root() / "data");
  EXPECT_EQ(P(FileSystem::GetLocationRoot(Location::RoamingAppData)), h / ".config");
  EXPECT_EQ(P(FileSystem::GetLocationRoot(Location::Temp)), home.Root() / "tmpdir");
  home.Env().Set("TMPDIR", std::nullopt);
  EXPECT_EQ(P(FileSystem::GetLocationRoot(Location::Temp)), "/tmp");
}

TEST(FileSystemLocations, GetAbsolutePathPerType) {
  FakeHome home;
  // Absolute paths come back unchanged whatever the type.
  EXPECT_EQ(FileSystem::GetAbsolutePath("/opt/x.txt", Location::LocalAppData).string(),
            "/opt/x.txt");
  EXPECT_EQ(FileSystem::GetAbsolutePath("/opt/x.txt", Location::WorkingDir).string(), "/opt/x.txt");
  // Named: joined under the base whether it exists or not.
  EXPECT_EQ(P(FileSystem::GetAbsolutePath("missing.txt", Location::LocalAppData)),
            home.LocalAppDataBase() / "missing.txt");
  // WorkingDir: empty when missing, absolute when present.
  EXPECT_TRUE(FileSystem::GetAbsolutePath("missing.txt", Location::WorkingDir).empty());
  WriteFileBytes(home.Work() / "here.txt", "x");
  EXPECT_EQ(Real(P(FileSystem::GetAbsolutePath("here.txt", Location::WorkingDir))),
            Real(home.Work() / "here.txt"));
  EXPECT_TRUE(FileSystem::GetAbsolutePath(Tag() + "/none.txt", Location::Resources).empty());
}

TEST(FileSystemLocations, PathsLeavingANamedLocationAreRefused) {
  FakeHome home;
  RecordingSink log;
  const stdfs::path root = home.Home() / ".local/share";
  stdfs::create_directories(home.LocalAppDataBase());
  WriteFileBytes(root / "victim.txt", "keep me");

  FileHandle h = FileSystem::OpenFile("../evil.txt", IFile::FILE_WRITE, Location::LocalAppData);
  EXPECT_FALSE(h.Valid());
  EXPECT_FALSE(stdfs::exists(root / "evil.txt"));
  EXPECT_TRUE(log.Contains("leads outside the LocalAppData folder")) << log.Text();

  h = FileSystem::OpenFile("a/../../evil.txt", IFile::FILE_WRITE, Location::LocalAppData);
  EXPECT_FALSE(h.Valid());
  EXPECT_FALSE(stdfs::exists(root / "evil.txt"));

  const stdfs::path outside = home.Root() / "outside.txt";
  h = FileSystem::OpenFile(outside.string(), IFile::FILE_WRITE, Location::LocalAppData);
  EXPECT_FALSE(h.Valid());
  EXPECT_FALSE(stdfs::exists(outside));

  EXPECT_TRUE(FileSystem::GetAbsolutePath("../victim.txt", Location::LocalAppData).empty());
  EXPECT_FALSE(FileSystem::IsFile("../victim.txt", Location::LocalAppData));
  EXPECT_FALSE(FileSystem::Rename("../victim.txt", "mine.txt", Location::LocalAppData));
  FileSystem::Delete("..", Location::LocalAppData);
  FileSystem::Delete("../victim.txt", Location::LocalAppData);
  EXPECT_EQ(ReadFileBytes(root / "victim.txt"), "keep me");
  EXPECT_FALSE(FileSystem::Copy(outside.string(), Location::WorkingDir, "../copied.txt",
                                Location::LocalAppData));

  // A path that climbs and comes back stays inside and works.
  h = FileSystem::OpenFile("a/../inside.txt", IFile::FILE_WRITE, Location::LocalAppData);
  EXPECT_TRUE(h.Valid());

  // Resource folders are guarded the same way.
  const stdfs::path res = home.Root() / "res";
  stdfs::create_directories(res);
  WriteFileBytes(home.Root() / (Tag() + ".txt"), "secret");
  FileSystem::AddResourcesSearchPath(res.string());
  EXPECT_FALSE(FileSystem::IsFile("../" + Tag() + ".txt", Location::Resources));
  EXPECT_FALSE(FileSystem::OpenFile("../" + Tag() + ".txt").Valid());
}

TEST(FileSystemLocations, OpenFileAtNamedLocationMakesFoldersWithDefaultRights) {
  FakeHome home;
  const mode_t mask = ::umask(022);
  {
    FileHandle h =
        FileSystem::OpenFile("deep/er/file.txt", IFile::FILE_WRITE, Location::LocalAppData);
    ASSERT_TRUE(h.Valid());
    EXPECT_EQ(P(h.GetPath()), home.LocalAppDataBase() / "deep/er/file.txt");
    ASSERT_TRUE(h.Write("abc", 3));
  }
  struct stat info {};
  ASSERT_EQ(::stat((home.LocalAppDataBase() / "deep/er/file.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((home.LocalAppDataBase() / "deep").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ::umask(mask);

  // Reading a name without extension on a fresh location makes a folder.
  FileHandle folder = FileSystem::OpenFile("narration", IFile::FILE_READ, Location::ProgramData);
  EXPECT_FALSE(folder.Valid());
  EXPECT_TRUE(stdfs::is_directory(home.Home() / ".local/state/Velmora/narration"));
  // Opening that folder again is still no file.
  EXPECT_FALSE(FileSystem::OpenFile("narration", IFile::FILE_READ, Location::ProgramData).Valid());
  // Writing a name without extension makes a file (no folder is forced over it).
  FileHandle plain = FileSystem::OpenFile("voiceCommand", IFile::FILE_WRITE, Location::ProgramData);
  EXPECT_TRUE(plain.Valid());
  EXPECT_TRUE(stdfs::is_regular_file(home.Home() / ".local/state/Velmora/voiceCommand"));
}

TEST(FileSystemResources, ArchiveWinsOverFolder) {
  FakeHome home;
  const std::string t = Tag();
  const stdfs::path zip = home.Root() / "res.zip";
  VelmoraTest::MakePythonZip(zip,
                             {{t + "/", ""},
                              {t + "/shaders/", ""},
                              {t + "/shaders/both.txt", "from archive"},
                              {t + "/shaders/empty.txt", ""},
                              {t + "/shaders/zip_only.txt", "zip"}},
                             true);
  const stdfs::path res = home.Root() / "res";
  stdfs::create_directories(res / t / "shaders");
  WriteFileBytes(res / t / "shaders/both.txt", "from folder");
  WriteFileBytes(res / t / "shaders/folder_only.txt", "folder");

  auto reader = std::make_shared<SB::ZipReader>(
      FileSystem::OpenFile(zip.string(), IFile::FILE_READ, Location::WorkingDir));
  ASSERT_TRUE(reader->IsValid());
  FileSystem::AddArchive(reader);
  FileSystem::AddResourcesSearchPath(res.string());

  EXPECT_EQ(ReadAll(FileSystem::OpenFile(t + "/shaders/both.txt")), "from archive");
  EXPECT_EQ(ReadAll(FileSystem::OpenFile(t + "/shaders/folder_only.txt")), "folder");
  EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto(t + "/shaders/zip_only.txt")), "zip");
  EXPECT_FALSE(FileSystem::OpenFile(t + "/shaders/none.txt").Valid());

  EXPECT_EQ(FileSystem::GetAbsolutePath(t + "/shaders/both.txt", Location::Resources).string(),
            t + "/shaders/both.txt");
  EXPECT_EQ(P(FileSystem::GetAbsolutePath(t + "/shaders/folder_only.txt", Location::Resources)),
            res / t / "shaders/folder_only.txt");
  EXPECT_TRUE(FileSystem::IsFile(t + "/shaders/zip_only.txt"));
  EXPECT_TRUE(FileSystem::IsDirectory(t + "/shaders"));
  EXPECT_FALSE(FileSystem::IsDirectory(t + "/shaders/zip_only.txt"));
  EXPECT_TRUE(FileSystem::IsNonEmptyFile(t + "/shaders/zip_only.txt"));
  EXPECT_FALSE(FileSystem::IsNonEmptyFile(t + "/shaders/empty.txt"));
  EXPECT_TRUE(FileSystem::IsNonEmptyFile(t + "/shaders/folder_only.txt"));

  // Resources are read-only: delete does nothing, rename answers false.
  FileSystem::Delete(t + "/shaders/folder_only.txt", Location::Resources);
  EXPECT_TRUE(stdfs::exists(res / t / "shaders/folder_only.txt"));
  EXPECT_FALSE(FileSystem::Rename(t + "/shaders/folder_only.txt", "x.txt", Location::Resources));

  // Listing an archive folder gives its files in name order, without folders.
  std::vector<std::string> names{"kept"};
  EXPECT_TRUE(FileSystem::GetFileList(t + "/shaders/*.txt", names));
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "both.txt", "empty.txt", "zip_only.txt"}));

  // Copying an archive folder copies only its own files.
  EXPECT_TRUE(FileSystem::Copy(t, Location::Resources, "copied", Location::WorkingDir));
  EXPECT_TRUE(stdfs::is_directory(home.Work() / "copied"));
  EXPECT_TRUE(stdfs::is_empty(home.Work() / "copied"));
  EXPECT_TRUE(FileSystem::Copy(t + "/shaders", Location::Resources, "sh", Location::WorkingDir));
  EXPECT_EQ(ReadFileBytes(home.Work() / "sh/both.txt"), "from archive");
  EXPECT_EQ(ReadFileBytes(home.Work() / "sh/empty.txt"), "");

  // The archive's own file time stands for its members.
  time_t a = 0, b = 0, c = 0;
  FileSystem::GetTimes(t + "/shaders/zip_only.txt", a, b, c);
  EXPECT_EQ(a, boost::filesystem::last_write_time(zip.string()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
}

TEST(FileSystemResources, OpenFileAutoFallsBackToWorkingDirThenLocalAppData) {
  FakeHome home;
  const std::string name = Tag() + ".cfg";
  stdfs::create_directories(home.LocalAppDataBase());
  WriteFileBytes(home.LocalAppDataBase() / name, "local");
  EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto(name)), "local");

  WriteFileBytes(home.Work() / name, "work");
  EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto(name)), "work");

  // Writing a name no resource holds creates it in the current directory.
  const std::string fresh = Tag() + ".new";
  FileHandle h = FileSystem::OpenFileAuto(fresh, IFile::FILE_WRITE);
  ASSERT_TRUE(h.Valid());
  EXPECT_TRUE(stdfs::exists(home.Work() / fresh));
}

TEST(FileSystemOperations, CopyFilesAndFoldersAndReportFailures) {
  FakeHome home;
  RecordingSink log;
  stdfs::create_directories(home.Work() / "src/sub");
  WriteFileBytes(home.Work() / "src/a.txt", "alpha");
  WriteFileBytes(home.Work() / "src/sub/b.bin", std::string(3 << 20, 'b'));  // several chunks

  EXPECT_TRUE(FileSystem::Copy("src/a.txt", Location::WorkingDir, "a.txt", Location::LocalAppData));
  EXPECT_EQ(ReadFileBytes(home.LocalAppDataBase() / "a.txt"), "alpha");

  EXPECT_TRUE(FileSystem::Copy("src", Location::WorkingDir, "dst", Location::WorkingDir));
  EXPECT_EQ(ReadFileBytes(home.Work() / "dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFileBytes(home.Work() / "dst/sub/b.bin"), std::string(3 << 20, 'b'));

  // A missing source is a failure, not a silent success.
  EXPECT_FALSE(FileSystem::Copy("nothing.txt", Location::WorkingDir, "x.txt"));
  EXPECT_FALSE(stdfs::exists(home.Work() / "x.txt"));
  EXPECT_TRUE(log.Contains("nothing to copy")) << log.Text();

  // A write that fails (a full device) is a failure.
  EXPECT_FALSE(FileSystem::Copy("src/a.txt", Location::WorkingDir, "/dev/full"));
  // A destination that cannot be opened is a failure.
  EXPECT_FALSE(FileSystem::Copy("src/a.txt", Location::WorkingDir, "no/such/dir/a.txt"));
}

TEST(FileSystemOperations, RenameDeleteAndMkDir) {
  FakeHome home;
  FileSystem::OpenFile("old.txt", IFile::FILE_WRITE, Location::LocalAppData).Write("1", 1);
  EXPECT_TRUE(FileSystem::Rename("old.txt", "new.txt", Location::LocalAppData));
  EXPECT_TRUE(FileSystem::IsFile("new.txt", Location::LocalAppData));
  EXPECT_FALSE(FileSystem::IsFile("old.txt", Location::LocalAppData));
  EXPECT_FALSE(FileSystem::Rename("old.txt", "again.txt", Location::LocalAppData));

  // Rename replaces an existing destination in one step.
  WriteFileBytes(home.Work() / "a.txt", "A");
  WriteFileBytes(home.Work() / "b.txt", "B");
  EXPECT_TRUE(FileSystem::Rename("a.txt", "b.txt", Location::WorkingDir));
  EXPECT_EQ(ReadFileBytes(home.Work() / "b.txt"), "A");

  FileSystem::OpenFile("tree/x/y.txt", IFile::FILE_WRITE, Location::LocalAppData);
  EXPECT_TRUE(FileSystem::IsDirectory("tree", Location::LocalAppData));
  FileSystem::Delete("tree", Location::LocalAppData);
  EXPECT_FALSE(FileSystem::IsDirectory("tree", Location::LocalAppData));
  FileSystem::Delete("new.txt", Location::LocalAppData);
  EXPECT_FALSE(FileSystem::IsFile("new.txt", Location::LocalAppData));
  FileSystem::Delete("never-there", Location::LocalAppData);  // nothing to do

  EXPECT_THROW(FileSystem::MkDir("one/two"), boost::filesystem::filesystem_error);
  stdfs::create_directory(home.Work() / "one");
  EXPECT_EQ(FileSystem::MkDir("one/two"), 1);
  EXPECT_EQ(FileSystem::MkDir("one/two"), 0);
  EXPECT_TRUE(stdfs::is_directory(home.Work() / "one/two"));
}

TEST(FileSystemOperations, FileListMatchesNamesAndSortsByCreation) {
  FakeHome home;
  stdfs::create_directories(home.Work() / "list/folder.txt");
  for (const char* name : {"c.txt", "a.txt", "b.txt", "skip.bin"}) {
    WriteFileBytes(home.Work() / "list" / name, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  std::vector<std::string> names;
  EXPECT_TRUE(FileSystem::GetFileList("list/*.txt", names, true));
  // Folders match too; by creation time the folder came first.
  EXPECT_EQ(names, (std::vector<std::string>{"folder.txt", "c.txt", "a.txt", "b.txt"}));

  names.clear();
  EXPECT_TRUE(FileSystem::GetFileList((home.Work() / "list/?.txt").string(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  names = {"x"};
  EXPECT_FALSE(FileSystem::GetFileList("nowhere/*", names));
  EXPECT_EQ(names, std::vector<std::string>{"x"});
}

TEST(FileSystemOperations, DirectoryStatusErrorsAreLoggedNotRaised) {
  FakeHome home;
  RecordingSink log;
  stdfs::create_directory_symlink("loop", home.Work() / "loop");  // points at itself
  EXPECT_FALSE(FileSystem::IsDirectory("loop", Location::WorkingDir));
  EXPECT_TRUE(log.Contains("Error checking directory status: ")) << log.Text();
  log.Clear();
  EXPECT_FALSE(FileSystem::IsDirectory("missing", Location::WorkingDir));
  EXPECT_FALSE(FileSystem::IsDirectory("missing/deeper", Location::LocalAppData));
  EXPECT_FALSE(log.Contains("Error checking directory status")) << log.Text();
  EXPECT_FALSE(FileSystem::IsFile("loop", Location::WorkingDir));
}

// Runs body in a forked child and answers its exit code; an exception ends
// the child with 9, so it never returns into the test runner.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int code = 9;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder on a read-only mount: renames fail there, yet no file is being
// written. The mount is a read-only bind of a temporary folder, made in a
// private mount namespace of a child process (root only), so nothing outside
// the child sees it.
TEST(FileSystemOperations, ReadOnlyFolderIsListedAndCopied) {
  FakeHome home;
  const stdfs::path source = home.Root() / "src";
  const stdfs::path mounted = home.Root() / "ro";
  stdfs::create_directories(source / "sub");
  stdfs::create_directories(mounted);
  WriteFileBytes(source / "a.tif", "slice a");
  WriteFileBytes(source / "b.tif", "slice b");
  WriteFileBytes(source / "sub/c.txt", "deeper");

  const int code = InChild([&] {
    // 2: no private namespace here (not root).
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return 2;
    }
    std::vector<std::string> names;
    if (!FileSystem::GetFileList((mounted / "*.tif").string(), names)) return 3;
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"a.tif", "b.tif"}) return 4;
    if (FileSystem::IsBeingWritten((mounted / "a.tif").string())) return 5;
    if (!FileSystem::Copy(mounted.string(), Location::WorkingDir, (home.Root() / "copy").string()))
      return 6;
    if (ReadFileBytes(home.Root() / "copy/b.tif") != "slice b" ||
        ReadFileBytes(home.Root() / "copy/sub/c.txt") != "deeper") {
      return 7;
    }
    return 0;
  });
  if (code == 2) GTEST_SKIP() << "no private mount namespace (needs root)";
  // 3: listing failed, 4: wrong names, 5: idle file taken as written,
  // 6/7: the folder copy failed or copied nothing, 9: an exception.
  EXPECT_EQ(code, 0);
}

// A file some process holds open for writing is left out of a listing; once
// closed it is listed.
TEST(FileSystemOperations, FileOpenForWritingIsLeftOutOfListings) {
  FakeHome home;
  WriteFileBytes(home.Work() / "done.tif", "done");
  std::FILE* writer = std::fopen((home.Work() / "growing.tif").c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  std::fputs("part", writer);
  std::fflush(writer);
  EXPECT_TRUE(FileSystem::IsBeingWritten((home.Work() / "growing.tif").string()));
  std::vector<std::string> names;
  ASSERT_TRUE(FileSystem::GetFileList((home.Work() / "*.tif").string(), names));
  EXPECT_EQ(names, std::vector<std::string>{"done.tif"});
  std::fclose(writer);
  names.clear();
  ASSERT_TRUE(FileSystem::GetFileList((home.Work() / "*.tif").string(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"done.tif", "growing.tif"}));
}

// A folder that cannot be read is reported, not listed as empty (nor thrown).
TEST(FileSystemOperations, UnreadableFolderListingFailsWithItsName) {
  FakeHome home;
  stdfs::create_directories(home.Work() / "locked");
  WriteFileBytes(home.Work() / "locked/a.tif", "a");
  const int code = InChild([&] {
    // An unprivileged user, so the folder's mode counts even for root.
    ::chmod((home.Work() / "locked").c_str(), 0);
    ::chmod(home.Root().c_str(), 0755);
    ::chmod(home.Work().c_str(), 0755);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    RecordingSink log;
    std::vector<std::string> names;
    const bool listed = FileSystem::GetFileList((home.Work() / "locked/*").string(), names);
    const bool named = log.Contains("Cannot list folder " + (home.Work() / "locked").string());
    return listed ? 3 : !names.empty() ? 4 : !named ? 5 : 0;
  });
  ::chmod((home.Work() / "locked").c_str(), 0755);
  if (code == 2) GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(code, 0);  // 3: answered true, 4: names appended, 5: no message, 9: thrown
}

TEST(FileSystemOperations, SmallHelpers) {
  FakeHome home;
  EXPECT_EQ(FileSystem::GetNativeParentPathString("file.txt"), "./");
  EXPECT_EQ(FileSystem::GetNativeParentPathString("a/b/file.txt"), "a/b/");
  EXPECT_EQ(FileSystem::GetNativePathString("a/b.txt"), "a/b.txt");

  EXPECT_TRUE(FileSystem::IsBeingWritten("absent.txt"));
  WriteFileBytes(home.Work() / "present.txt", "");
  EXPECT_FALSE(FileSystem::IsBeingWritten("present.txt"));

  EXPECT_EQ(FileSystem::GetPathFromBytes("caf\xc3\xa9.txt").string(), "caf\xc3\xa9.txt");
  EXPECT_THROW(FileSystem::GetPathFromBytes("bad\xff.txt"), std::range_error);

  const std::regex form(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})");
  const std::string local = FileSystem::GenDateTimeSecStr();
  const std::string gmt = FileSystem::GenDateTimeSecStrGMT();
  EXPECT_TRUE(std::regex_match(local, form)) << local;
  EXPECT_TRUE(std::regex_match(gmt, form)) << gmt;
  const time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d_%H-%M", &t);
  EXPECT_EQ(gmt.substr(0, 16), expected);

  // Sharing adds read for everyone and never write for anyone but the owner.
  const stdfs::path shared = home.Work() / "library.json";
  WriteFileBytes(shared, "{}");
  stdfs::permissions(shared, stdfs::perms::owner_read | stdfs::perms::owner_write);
  FileSystem::GrantAllUsersFilePermission(shared.string());
  EXPECT_EQ(stdfs::status(shared).permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                stdfs::perms::others_read);
  EXPECT_TRUE(FileSystem::IsLocal(shared.string(), Location::WorkingDir));
  EXPECT_FALSE(FileSystem::IsLocal("absent.txt", Location::WorkingDir));

  RecordingSink log;
  FileSystem::DumpSystemPaths();
  EXPECT_TRUE(log.Contains("I: " + std::string(74, '-'))) << log.Text();
  EXPECT_TRUE(log.Contains("I: LocalAppData: " + (home.Home() / ".local/share").string()));
  EXPECT_TRUE(log.Contains("I: Temp: " + (home.Root() / "temp").string()));
}

}  // namespace
