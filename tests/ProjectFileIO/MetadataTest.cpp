// The metadata working copy: what is written before a close survives
// reopening, a lost working folder, a damaged archive and a crash; packing
// never leaves the project without a copy.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include <leveldb/db.h>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"

#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;

class Metadata : public StorageTest::StorageFixture {
 protected:
  fs::path Vlm(const std::string& name) const { return tmp / name / (name + ".vlm"); }
  fs::path Bak(const std::string& name) const { return tmp / name / (name + ".bak"); }
  fs::path Working(const std::string& name) const { return AppData() / ("." + name + "_meta"); }

  // A converted project with a voxel size and one key of our own.
  void MakeProject(const std::string& name, float voxel, const std::string& note) {
    ProjectIO::Project project = Write(name, StorageTest::SmallLayout(8, 0, 1));
    ASSERT_TRUE(project.SetVoxelSize(glm::vec3(voxel)));
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.Put("testNote", note));
  }

  static std::string Note(const ProjectIO::Project& project) {
    return project.GetDBAccessor().Get("testNote", std::string("<missing>"));
  }
};

TEST_F(Metadata, SurvivesCloseAndReopenFromThePackedArchive) {
  MakeProject("meta", 0.25f, "first");
  EXPECT_TRUE(fs::is_regular_file(Vlm("meta")));
  EXPECT_FALSE(fs::exists(Working("meta"))) << "the working folder goes once packed";
  EXPECT_FALSE(fs::exists(tmp / "meta" / "meta.vlm.tmp"));

  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.25f));
  EXPECT_EQ(Note(project), "first");
  EXPECT_TRUE(std::regex_match(project.GetProjectCreationTime(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << project.GetProjectCreationTime();
  EXPECT_EQ(project.GetCurrentExperiment(), "default");
  EXPECT_EQ(project.GetPathToVlkFile(), (tmp / "meta" / "meta.vlk").string());
  EXPECT_EQ(project.GetPathToMeshes(), (tmp / "meta" / "meta_meshes").string());
  EXPECT_TRUE(fs::is_regular_file(Bak("meta"))) << "the archive that restored is kept as .bak";
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Bak("meta")), VelmoraTest::ReadFileBytes(Vlm("meta")));
  EXPECT_TRUE(fs::is_regular_file(Working("meta") / "owner.path"));
}

// An opening that changes nothing writes no file of the project: writes
// that repeat what is stored are no change, and the archive and its backup
// keep their bytes and times; a real change is packed.
TEST_F(Metadata, AnOpeningThatChangesNothingRewritesNoFile) {
  MakeProject("meta", 0.5f, "same");
  ProjectIO::OpenProject(VlgOf("meta").string());  // makes the .bak
  ASSERT_TRUE(fs::is_regular_file(Bak("meta")));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Bak("meta")), VelmoraTest::ReadFileBytes(Vlm("meta")));
  const std::string archive = VelmoraTest::ReadFileBytes(Vlm("meta"));
  const auto archiveTime = fs::last_write_time(Vlm("meta"));
  const auto backupTime = fs::last_write_time(Bak("meta"));
  for (int round = 0; round < 2; ++round) {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    EXPECT_TRUE(db.Put("testNote", std::string("same")));
    EXPECT_TRUE(db.DeleteKey("neverStored"));
    std::string stored;
    ASSERT_TRUE(db.GetValue("testNote", stored));
    EXPECT_TRUE(db.ApplyChanges({{"testNote", stored, false}, {"neverStored", "", true}}));
    EXPECT_FALSE(db.HasChanged());
    EXPECT_TRUE(project.Close());
    EXPECT_FALSE(fs::exists(Working("meta"))) << "the copy made for the opening goes";
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlm("meta")), archive);
    EXPECT_EQ(fs::last_write_time(Vlm("meta")), archiveTime);
    EXPECT_EQ(fs::last_write_time(Bak("meta")), backupTime);
  }
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.Put("testNote", std::string("changed")));
    EXPECT_TRUE(db.HasChanged());
  }
  EXPECT_NE(VelmoraTest::ReadFileBytes(Vlm("meta")), archive);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(Note(project), "changed");
}

TEST_F(Metadata, ADamagedArchiveIsRestoredFromTheBackupAndKeptAside) {
  MakeProject("meta", 0.5f, "kept");
  ProjectIO::OpenProject(VlgOf("meta").string());  // makes the .bak, packs again on close
  // Damage the archive's member data in the middle.
  const auto size = fs::file_size(Vlm("meta"));
  for (uint64_t offset = size / 3; offset < size / 3 + 16; ++offset) {
    StorageTest::FlipByte(Vlm("meta"), offset, 0xFF);
  }
  const std::string damaged = VelmoraTest::ReadFileBytes(Vlm("meta"));

  VelmoraTest::RecordingSink log;
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(project), "kept");
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f));
  EXPECT_TRUE(log.Contains("cannot be restored"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "meta" / "meta.vlm.damaged"), damaged);
  project.Close();
  // The next close wrote a good archive again.
  ProjectIO::Project again = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(Note(again), "kept");
}

TEST_F(Metadata, AWorkingCopyLeftByACrashIsUsedOnTheNextOpening) {
  // The conversion runs in a child process that dies without closing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* shared = std::getenv("VELMORA_STORAGE_CRASH_DIR");
  const fs::path dir = shared ? fs::path(shared) : tmp.Path();
  setenv("VELMORA_STORAGE_CRASH_DIR", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "appdata").c_str(), 1);
  EXPECT_EXIT(
      {
        if (shared) fs::remove_all(tmp.Path());  // the child's own, unused folder
        ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "crash", false);
        project.Init(StorageTest::SmallLayout(8, 0, 1).geometry, 1, ProjectIO::UINT16,
                     ProjectIO::SingleChannel);
        project.AddBlock(0, 0, StorageTest::MakeBrick(Raster::R16, glm::ivec3(8), 1), {});
        project.FinalizeConversion();
        project.GetDBAccessor().Put("testNote", std::string("from before the crash"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  if (shared) return;
  unsetenv("VELMORA_STORAGE_CRASH_DIR");
  EXPECT_FALSE(fs::exists(Vlm("crash"))) << "never packed";
  ASSERT_TRUE(fs::is_directory(Working("crash")));

  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("crash").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(project), "from before the crash");
  project.Close();
  EXPECT_TRUE(fs::is_regular_file(Vlm("crash")));
  EXPECT_FALSE(fs::exists(Working("crash")));
}

TEST_F(Metadata, AFailedPackKeepsTheOldArchiveAndTheWorkingCopy) {
  MakeProject("meta", 1.0f, "old");
  const std::string before = VelmoraTest::ReadFileBytes(Vlm("meta"));
  {
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
    ASSERT_TRUE(project.GetDBAccessor().Put("testNote", std::string("new")));
    // Nothing can be written where the temporary archive goes.
    fs::create_directories(tmp / "meta" / "meta.vlm.tmp" / "blocker");
    VelmoraTest::RecordingSink log;
    project.Close();
    EXPECT_TRUE(log.Contains("Can not create zip file!."));
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlm("meta")), before) << "the old archive is untouched";
  ASSERT_TRUE(fs::is_directory(Working("meta"))) << "the working copy is kept";

  fs::remove_all(tmp / "meta" / "meta.vlm.tmp");
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(Note(project), "new");
}

TEST_F(Metadata, ALeftOverTemporaryArchiveIsIgnoredAndReplaced) {
  MakeProject("meta", 1.0f, "value");
  VelmoraTest::WriteFileBytes(tmp / "meta" / "meta.vlm.tmp", "half an archive");
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(Note(project), "value");
  project.Close();
  EXPECT_FALSE(fs::exists(tmp / "meta" / "meta.vlm.tmp"));
  EXPECT_EQ(Note(ProjectIO::OpenProject(VlgOf("meta").string())), "value");
}

TEST_F(Metadata, ADatabaseInUseElsewhereIsNeverTouched) {
  MakeProject("meta", 1.0f, "value");
  // Another program holds a database in the project's working folder.
  fs::create_directories(AppData());
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* other = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(options, Working("meta").string(), &other).ok());
  ASSERT_TRUE(other->Put(leveldb::WriteOptions(), "mine", "intact").ok());

  VelmoraTest::RecordingSink log;
  const std::string archive = VelmoraTest::ReadFileBytes(Vlm("meta"));
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
  EXPECT_TRUE(log.Contains("Project database " + Working("meta").string() +
                           " is in use by another program (it holds " +
                           (Working("meta") / "LOCK").string() + ")."))
      << log.Text();
  project.Close();
  std::string value;
  EXPECT_TRUE(other->Get(leveldb::ReadOptions(), "mine", &value).ok());
  EXPECT_EQ(value, "intact");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlm("meta")), archive);
  delete other;
}

// Another process has the project open: opening it here fails at once,
// naming the lock, and neither its working copy nor its archive is touched;
// once the other process has closed, the project opens with what it wrote.
TEST_F(Metadata, AProjectOpenInAnotherProcessIsRefusedAtOnceNamingTheLock) {
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // The holder is forked before this process starts any thread of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    alarm(60);  // never outlives a parent that failed to release it
    MakeProject("meta", 1.0f, "from the holder");
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
    if (project.GetStatus() != ProjectIO::PS_VALID) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    char byte;
    while (read(release[0], &byte, 1) > 0) {
    }
    // Still the only writer: what it writes now must reach the archive.
    const bool put = project.GetDBAccessor().Put("testNote", std::string("written last"));
    const bool closed = project.Close();
    _exit(put && closed ? 0 : 4);
  }
  close(ready[1]);
  close(release[0]);
  struct Reaper {
    pid_t pid;
    int fd;
    int status = -1;
    int Wait() {
      if (fd >= 0) close(fd);
      fd = -1;
      if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = 0;
      return status;
    }
    ~Reaper() {
      if (pid > 0) kill(pid, SIGKILL);
      Wait();
    }
  } reaper{child, release[1]};
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not open the project";
  close(ready[0]);
  const std::string archive = VelmoraTest::ReadFileBytes(Vlm("meta"));

  VelmoraTest::RecordingSink log;
  const auto start = std::chrono::steady_clock::now();
  ProjectIO::Project second = ProjectIO::OpenProject(VlgOf("meta").string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(second.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_FALSE(second.GetDBAccessor().IsOpen()) << "a second writer";
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(log.Contains("is in use by another program (it holds " +
                           (Working("meta") / "LOCK").string() + ")."))
      << log.Text();
  // An open elsewhere is no fault of this program: no assertion report
  // (which starts "<source file>(<line>): <condition>").
  EXPECT_FALSE(log.Contains(".cpp(")) << log.Text();
  second.Close();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Vlm("meta")), archive);
  EXPECT_TRUE(fs::exists(Working("meta") / "CURRENT")) << "the holder's copy is kept";

  const int status = reaper.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(project), "written last");
}

// A project reopened while its last close still packs its metadata: the
// opening waits for the pack and so sees what the close kept, and what it
// writes then is what the archive holds at the end (an opening in between
// restored the archive from before the close, and the later of the two
// packs put the older data over the newer).
TEST_F(Metadata, AProjectReopenedWhileItClosesSeesWhatTheCloseKept) {
  MakeProject("meta", 1.0f, "first");
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // Enough metadata that packing it takes a while.
  std::string bulk(48u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : bulk) c = static_cast<char>(random());
  ASSERT_TRUE(project.GetDBAccessor().Put("bulk", bulk));
  ASSERT_TRUE(project.GetDBAccessor().Put("testNote", std::string("kept by the close")));

  const fs::path packing = tmp / "meta" / "meta.vlm.tmp";
  std::thread closer([&project] { project.Close(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(packing) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  const bool sawPacking = fs::exists(packing);
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("meta").string());
  closer.join();
  ASSERT_TRUE(sawPacking) << "the close never packed";
  ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(reopened), "kept by the close");
  ASSERT_TRUE(reopened.GetDBAccessor().Put("testNote", std::string("written after reopening")));
  reopened.Close();
  reopened = ProjectIO::Project();
  project = ProjectIO::Project();

  ProjectIO::Project last = ProjectIO::OpenProject(VlgOf("meta").string());
  EXPECT_EQ(Note(last), "written after reopening");
  last.Close();
  EXPECT_TRUE(fs::is_regular_file(Vlm("meta")));
  EXPECT_FALSE(fs::exists(Working("meta")));
  EXPECT_FALSE(fs::exists(AppData() / ".meta_meta_2")) << "a second working copy was left";
}

// A project's background work reads its metadata through copies of the
// accessor on other threads, and the project may close meanwhile: every
// read finds the database open (and the stored value) or closed, never a
// half-replaced handle. The thread sanitizer's run of this area checks the
// handle itself.
TEST_F(Metadata, ReadsOnOtherThreadsWhileTheProjectClosesFindTheDatabaseOpenOrClosed) {
  MakeProject("meta", 1.0f, "read while closing");
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // The value as stored (its encoding), read before any reader starts.
  std::string stored;
  ASSERT_TRUE(project.GetDBAccessor().GetValue("testNote", stored));
  constexpr int kReaders = 4;
  std::atomic<int> readersOpen{0};
  std::atomic<int> wrongValues{0};
  std::atomic<int> sawClosed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, db = project.GetDBAccessor()] {
      bool counted = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        std::string value;
        if (!db.GetValue("testNote", value)) {
          if (!db.IsOpen()) ++sawClosed;
          return;
        }
        if (value != stored) ++wrongValues;
        if (!counted) {
          counted = true;
          ++readersOpen;
        }
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readersOpen.load() < kReaders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(readersOpen.load(), kReaders) << "not every reader read before the close";
  project.Close();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrongValues.load(), 0);
  EXPECT_EQ(sawClosed.load(), kReaders) << "a reader never saw the database closed";

  project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(project), "read while closing") << "the close packed what was stored";
}

TEST_F(Metadata, SameNamedProjectsInDifferentFoldersKeepTheirOwnCopies) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  auto make = [&](const fs::path& dir, float voxel) {
    ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "same", false);
    EXPECT_TRUE(project.Init(StorageTest::SmallLayout(8, 0, 1).geometry, 1, ProjectIO::UINT16,
                             ProjectIO::SingleChannel));
    EXPECT_TRUE(project.AddBlock(0, 0, StorageTest::MakeBrick(Raster::R16, glm::ivec3(8), 1), {}));
    EXPECT_TRUE(project.FinalizeConversion());
    EXPECT_TRUE(project.SetVoxelSize(glm::vec3(voxel)));
    return project;
  };
  {
    // Both open at once: the second takes another working folder.
    ProjectIO::Project a = make(tmp / "a", 1.0f);
    ProjectIO::Project b = make(tmp / "b", 2.0f);
    EXPECT_NE(a.GetDBAccessor().GetDBPath(), b.GetDBAccessor().GetDBPath());
    EXPECT_EQ(a.GetVoxelSize(), glm::vec3(1.0f));
    EXPECT_EQ(b.GetVoxelSize(), glm::vec3(2.0f));
  }
  ProjectIO::Project a = ProjectIO::OpenProject((tmp / "a" / "same").string());
  ProjectIO::Project b = ProjectIO::OpenProject((tmp / "b" / "same").string());
  EXPECT_EQ(a.GetVoxelSize(), glm::vec3(1.0f));
  EXPECT_EQ(b.GetVoxelSize(), glm::vec3(2.0f));
}

TEST_F(Metadata, AnOrphanedWorkingCopyIsMovedAsideNotDeleted) {
  MakeProject("meta", 3.0f, "mine");
  // The copy of a same-named project whose files are gone.
  fs::create_directories(Working("meta"));
  VelmoraTest::WriteFileBytes(Working("meta") / "owner.path", (tmp / "gone" / "meta.vlg").string());
  VelmoraTest::WriteFileBytes(Working("meta") / "orphan-data", "keep me");
  ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(Note(project), "mine");
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(AppData())) {
    if (entry.path().filename().string().find(".meta_meta.orphan-") == 0) {
      kept = VelmoraTest::ReadFileBytes(entry.path() / "orphan-data") == "keep me";
    }
  }
  EXPECT_TRUE(kept);
}

// A conversion that died leaves its metadata in the working folder; opening
// the unfinished project and closing it packs that metadata, so it is
// reachable from the project folder instead of lingering in the working
// folder for ever.
TEST_F(Metadata, AnInterruptedConversionsWorkingCopyIsPacked) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProjectIO::Project project =
        Write("cut", StorageTest::SmallLayout(8, 1, 1), nullptr, false, /*finalize=*/false);
    const bool put = project.GetDBAccessor().Put("testNote", std::string("before the crash"));
    project.GetImplementation()->Wait();  // its blocks are in the file
    _exit(put ? 0 : 3);                   // no close, no destructors: as if the program had died
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(Working("cut") / "CURRENT")) << "the crash left the working copy";
  ASSERT_FALSE(fs::exists(Vlm("cut")));

  {
    VelmoraTest::RecordingSink log;
    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("cut").string());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
    EXPECT_TRUE(project.Close());
  }
  EXPECT_TRUE(fs::is_regular_file(Vlm("cut")));
  EXPECT_FALSE(fs::exists(Working("cut")));
  // The packed database holds what the conversion wrote.
  const fs::path unpacked = tmp / "unpacked";
  const auto result = VelmoraTest::RunCommand("cd '" + tmp.Path().string() +
                                              "' && mkdir unpacked && cd unpacked && "
                                              "/usr/bin/python3 -m zipfile -e '" +
                                              Vlm("cut").string() + "' . 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  leveldb::DB* raw = nullptr;
  leveldb::Options options;
  ASSERT_TRUE(leveldb::DB::Open(options, unpacked.string(), &raw).ok());
  std::unique_ptr<leveldb::DB> db(raw);
  std::string value;
  ASSERT_TRUE(db->Get(leveldb::ReadOptions(), "testNote", &value).ok());
  EXPECT_NE(value.find("before the crash"), std::string::npos);
}

TEST_F(Metadata, VoxelUnitTextIsConverted) {
  ProjectIO::Project project = Write("unit", StorageTest::SmallLayout(8, 0, 1));
  EXPECT_EQ(project.GetVoxelUnit(), "??");
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  ASSERT_TRUE(db.Put("voxelUnit", std::string("\xB5m")));
  EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
  ASSERT_TRUE(db.Put("voxelUnit", std::string("")));
  EXPECT_EQ(project.GetVoxelUnit(), "");
  ASSERT_TRUE(db.Put("voxelUnit", std::string("nm")));
  EXPECT_EQ(project.GetVoxelUnit(), "nm");
}

}  // namespace

namespace {

class FacadeMembers : public StorageTest::StorageFixture {};

// The handle's physical metadata and its forwarders to the metadata layer:
// stored values come back through the handle, absent ones and an empty
// handle give the defaults.
TEST_F(FacadeMembers, ForwardToTheMetadataAndAnswerDefaults) {
  ProjectIO::Project project = Write("facade", StorageTest::SmallLayout(8, 1, 1));
  EXPECT_EQ(project.GetNIfTIAffine(), glm::mat4(0.0f));
  EXPECT_EQ(project.GetDCMBiasAndScale(), glm::vec4(0.0f));
  EXPECT_EQ(project.GetSWCTransform(), glm::mat4(1.0f));
  glm::mat4 affine(1.0f);
  affine[3] = glm::vec4(10.0f, -2.5f, 3.0f, 1.0f);
  ASSERT_TRUE(project.GetDBAccessor().Put("NIfTIAffineTransform", affine));
  ASSERT_TRUE(project.GetDBAccessor().Put("dcmBiasAndScale", glm::vec4(-1024.0f, 1.0f, 0, 0)));
  EXPECT_EQ(project.GetNIfTIAffine(), affine);
  EXPECT_EQ(project.GetDCMBiasAndScale(), glm::vec4(-1024.0f, 1.0f, 0, 0));

  EXPECT_TRUE(project.SetMedianFilterSize(7));
  EXPECT_EQ(project.GetMedianFilterSize(), 7);
  EXPECT_TRUE(project.SetUnpaddedImageDimensions(glm::ivec3(10, 11, 12)));
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(10, 11, 12));
  EXPECT_TRUE(project.SetLiveFilesPerImage(3));
  EXPECT_EQ(project.GetLiveFilesPerImage(), 3);
  EXPECT_TRUE(project.SetLiveAcquisitionDirectory("/data/live"));
  EXPECT_EQ(project.GetLiveAcquisitionDirectory(), "/data/live");
  EXPECT_TRUE(project.SetBlockHash(std::string(64, 'a')));
  EXPECT_EQ(project.GetBlockHash(), std::string(64, 'a'));
  EXPECT_TRUE(project.AddExperiment("second"));
  EXPECT_TRUE(project.SelectExperiment("second"));
  EXPECT_EQ(project.GetCurrentExperiment(), "second");
  EXPECT_TRUE(project.CopyExperiment("second", "third"));
  EXPECT_TRUE(project.GetCutplanes("second").empty());

  // The least cache size is a floor under the budget's answer.
  const uint64_t floor = uint64_t{1} << 45;
  project.SetMinCacheSize(floor);
  EXPECT_EQ(project.GetCacheSize(), floor);

  // Values survive closing (they are in the packed metadata).
  ASSERT_TRUE(project.Close());
  ProjectIO::Project reopened = ProjectIO::OpenProject(VlgOf("facade").string());
  EXPECT_EQ(reopened.GetNIfTIAffine(), affine);
  EXPECT_EQ(reopened.GetMedianFilterSize(), 7);
  EXPECT_EQ(reopened.GetCurrentExperiment(), "second");

  const ProjectIO::Project empty;
  EXPECT_EQ(empty.GetNIfTIAffine(), glm::mat4(0.0f));
  EXPECT_EQ(empty.GetDCMBiasAndScale(), glm::vec4(0.0f));
  EXPECT_EQ(empty.GetSWCTransform(), glm::mat4(1.0f));
  EXPECT_FALSE(empty.SetMedianFilterSize(3));
  EXPECT_FALSE(empty.AddExperiment("x"));
  EXPECT_EQ(empty.GetLiveFilesPerImage(), 0);
  empty.SetMinCacheSize(1);
}

// The mask and property forwarders: the handle adds the project's block size
// to region rasters and its type and channels to the thresholds; a damaged
// stored value answers the default instead of throwing into the caller.
TEST_F(FacadeMembers, MaskAndPropertyForwardersReachTheProjectsStore) {
  ProjectIO::Project project = Write("masks", StorageTest::SmallLayout(8, 1, 1));
  project.RenameMask("default", "nucleus", 4);
  EXPECT_TRUE(project.UpdateMaskColorMap("default", {4}, {1, 2, 3, 0}));
  EXPECT_EQ(project.GetMaskIdColorMap("default", std::vector<uint16_t>{4}).at(4),
            1 + 2 * 256 + 3 * 65536);
  EXPECT_EQ(project.GetMaskNamesByIDs("default", {4, 5}),
            (std::vector<std::string>{"nucleus", "5"}));
  EXPECT_TRUE(project.CreateMaskTag("default", "t"));
  EXPECT_TRUE(project.AddTagsToMask("default", {"t"}, 4));
  EXPECT_EQ(project.GetMaskTagsByIDAll("default").at(4), std::vector<std::string>{"t"});
  const std::string csv = (tmp / "masks.csv").string();
  EXPECT_TRUE(project.ExportMaskSettingsCSV("default", {4}, csv));
  EXPECT_TRUE(project.AddExperiment("copy"));
  EXPECT_TRUE(project.ImportMaskSettingsCSV("copy", csv));
  EXPECT_EQ(project.GetMaskIdNameMap("copy").at(4), "nucleus");

  Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 1));
  EXPECT_TRUE(project.SetMaskRaster(raster, 3, "default"));
  EXPECT_EQ(project.GetDBAccessor().Get("default::roiMask::3", Raster()).GetSize(),
            project.GetBlockSize());

  EXPECT_EQ(project.GetThresholds("default", 0),
            (std::vector<glm::dvec2>{{0.0, 65535.0}}));  // 16-bit, one channel
  EXPECT_TRUE(project.SetCitation("cite me"));
  EXPECT_EQ(project.GetCitation(), "cite me");
  ASSERT_TRUE(project.GetDBAccessor().PutValue("sampleWeight", "x"));
  EXPECT_FLOAT_EQ(project.GetSampleWeight(), 0.0f);

  const ProjectIO::Project empty;
  EXPECT_TRUE(empty.GetThresholds("default", 0).empty());
  EXPECT_TRUE(empty.GetMaskIdNameMap("default").empty());
  EXPECT_FLOAT_EQ(empty.GetGrayLevelDensityRatio(), 1.0f);
}

}  // namespace
