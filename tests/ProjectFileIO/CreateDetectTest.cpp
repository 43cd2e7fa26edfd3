// Creating over existing folders, detecting project types, the registry of
// open projects and the signature check.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ProjectFileIO/VolumeFileFormat.h"
#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Exercises project creation, opening, closing and type detection against real files in a
// temporary folder. Tests usually write a project through the fixture, keeping the handle when it
// must stay open, then alter files or locks on disk and call the API again. Results are judged
// three ways: by the returned handle or status, by what remains on disk, and by log text. A log
// sink has to exist before the call whose messages it checks. Detection runs one parameterised
// test over a table of path builders.
class CreateProject : public StorageTest::StorageFixture {};

TEST_F(CreateProject, ReplacesAnExistingFolder) {
  fs::create_directories(tmp / "proj" / "old");
  // A file in a nested folder makes the old tree non-empty, so the checks below show that
  // replacing removes contents recursively.
  VelmoraTest::WriteFileBytes(tmp / "proj" / "old" / "stale.txt", "x");
  ProjectIO::Project project = ProjectIO::CreateProject(tmp.Path().string(), "proj", false);
  ASSERT_TRUE(project.GetImplementation());
  // A created project has an implementation but stays PS_INVALID until Init. Refusal is therefore
  // recognised by a null implementation, not by the status.
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
  EXPECT_FALSE(fs::exists(tmp / "proj" / "old"));
  EXPECT_EQ(project.GetProjectName(), "proj");
  EXPECT_EQ(project.GetPathToVlgFile(), (tmp / "proj" / "proj.vlg").string());
  EXPECT_FALSE(fs::exists(tmp / "proj" / "proj.vlg")) << "written by Init";
  EXPECT_FALSE(project.GetProjectCreationTime().empty());
}

TEST_F(CreateProject, RefusesToOverwriteAnOpenProject) {
  StorageTest::Bricks bricks;
  ProjectIO::Project open = Write("busy", StorageTest::SmallLayout(8, 0, 1), &bricks);
  VelmoraTest::RecordingSink log;
  ProjectIO::Project replaced = ProjectIO::CreateProject(tmp.Path().string(), "busy", false);
  EXPECT_FALSE(replaced.GetImplementation());
  EXPECT_TRUE(
      log.Contains("Couldn't overwrite project, it may be opened by other instance. "
                   "Failed with error: the project is open"));
  // Refusing is not enough: the open project must still serve the brick it was written with, so
  // nothing may be deleted before the check for open projects.
  EXPECT_TRUE(StorageTest::SameBytes(StorageTest::ReadSync(open, 0, 0, false), bricks[{0, 0}]));
  open.Close();
  // Once closed it can be replaced.
  EXPECT_TRUE(ProjectIO::CreateProject(tmp.Path().string(), "busy", false).GetImplementation());
}

// A project whose lock file another holder has locked (as another program
// writing it would) is neither overwritten nor opened for live frames; the
// messages name the lock file.
TEST_F(CreateProject, LockedProjectIsNeitherOverwrittenNorWritten) {
  // The project has to be closed first, because its own lock would make the flock below fail. The
  // lock file itself stays on disk after closing.
  WriteClosed("locked", StorageTest::SmallLayout(8, 1, 1));
  const auto lockFile = tmp / "locked" / "locked.lock";
  ASSERT_TRUE(std::filesystem::exists(lockFile)) << "made with the project";
  const int fd = ::open(lockFile.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, so this separate descriptor can stand in for
  // another program within one process. LOCK_NB makes a leftover lock fail the test instead of
  // hanging it.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "released when the project closed";
  {
    // This block ends before the descriptor is closed, so the project opened inside it is gone by
    // the final CreateProject, which would otherwise be refused because the project is open.
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(ProjectIO::CreateProject(tmp.Path().string(), "locked", false).GetImplementation());
    EXPECT_TRUE(log.Contains("it is locked by another program (lock file " + lockFile.string()))
        << log.Text();
    // The refused call must leave the volume file alone, so the lock has to be tested before the
    // old folder is removed.
    EXPECT_TRUE(std::filesystem::exists(VlgOf("locked")));
    EXPECT_EQ(ProjectIO::GetLockingProgramLock((tmp / "locked").string()), lockFile.string());

    ProjectIO::Project project = ProjectIO::OpenProject(VlgOf("locked").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << "reading needs no lock";
    const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 1);
    // The brick has the layout's own voxel type and block size, so a mismatch cannot explain the
    // refusal. Opening succeeded under the same lock, which means the lock is enforced on writing.
    EXPECT_FALSE(project.AddBlock(
        1, 0, StorageTest::MakeBrick(layout.RasterType(), layout.geometry.blockSize, 5), {}));
    EXPECT_TRUE(log.Contains("cannot be written: it is locked by another program")) << log.Text();
  }
  ::close(fd);
  // Closing the only descriptor drops the flock. The lock file's presence alone does not count as
  // locked: the answer is now an empty string instead of its path.
  EXPECT_EQ(ProjectIO::GetLockingProgramLock((tmp / "locked").string()), "");
  EXPECT_TRUE(ProjectIO::CreateProject(tmp.Path().string(), "locked", false).GetImplementation());
}

TEST_F(CreateProject, WithoutOverwritingAnExistingFolderIsKept) {
  std::filesystem::create_directories(tmp / "kept");
  VelmoraTest::WriteFileBytes(tmp / "kept" / "note.txt", "mine");
  VelmoraTest::RecordingSink log;
  // The folder holds no project, only a note, yet its existence is enough for refusal when
  // overwriting is off.
  EXPECT_FALSE(ProjectIO::CreateProject(tmp.Path().string(), "kept", false, /*overwrite=*/false)
                   .GetImplementation());
  EXPECT_TRUE(log.Contains("it already exists"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "kept" / "note.txt"), "mine");
}

// The last handle's Close tells whether the metadata was saved: here the
// .vlm cannot be replaced (a folder stands in its place).
TEST_F(CreateProject, CloseReportsMetadataThatCannotBePacked) {
  ProjectIO::Project project = Write("unsaved", StorageTest::SmallLayout(8, 1, 1));
  // This must run before the last Close. create_directories throws if unsaved.vlm is already a
  // regular file, and the nested folder makes it a non-empty directory that a file cannot simply
  // replace.
  std::filesystem::create_directories(tmp / "unsaved" / "unsaved.vlm" / "in-the-way");
  // The copy shares the implementation, so the first Close only drops a reference and returns
  // true. The packing error surfaces from whichever handle closes last.
  ProjectIO::Project second = project;
  VelmoraTest::RecordingSink log;
  EXPECT_TRUE(second.Close()) << "another handle remains";
  EXPECT_FALSE(project.Close());
  EXPECT_TRUE(log.Contains("Can not create zip file!."));
  // Closing a handle that never had a project counts as success.
  EXPECT_TRUE(ProjectIO::Project().Close());
}

TEST_F(CreateProject, RefusesNamesThatReachOutsideTheFolder) {
  fs::create_directories(tmp / "keep");
  // Joined to the base folder, "", "." and "../keep" all lead back to keep itself and ".." to its
  // parent. Since creation replaces an existing folder, accepting one of them could delete the
  // base, hence the final check.
  for (const char* name : {"", ".", "..", "a/b", "../keep"}) {
    // A fresh sink for each name keeps an earlier message from satisfying a later check.
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(ProjectIO::CreateProject((tmp / "keep").string(), name, false).GetImplementation())
        << name;
    EXPECT_TRUE(log.Contains("is not a plain file name")) << name;
  }
  EXPECT_TRUE(fs::is_directory(tmp / "keep"));
}

TEST_F(CreateProject, ForALabelImageRefusesAnotherVoxelType) {
  VelmoraTest::RecordingSink log;
  // With the last argument true the name carries its own extension and the output is a single
  // file, not a project folder.
  ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "l.vlk", true);
  EXPECT_FALSE(output.Init(StorageTest::SmallLayout().geometry, 1, ProjectIO::UINT8,
                           ProjectIO::SingleChannel));
  EXPECT_TRUE(log.Contains("A label-image project holds one 16-bit channel"));
  output.Close();
  // Neither the final name nor the .partial name may survive a failed Init followed by Close.
  EXPECT_FALSE(fs::exists(tmp / "l.vlk"));
  EXPECT_FALSE(fs::exists(tmp / "l.vlk.partial"));
}

TEST_F(CreateProject, AnUnfinishedLabelImageLeavesTheOldFileInPlace) {
  VelmoraTest::WriteFileBytes(tmp / "l.vlk", "previous labels");
  ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "l.vlk", true);
  ASSERT_TRUE(output.Init(StorageTest::SmallLayout(8, 0, 1).geometry, 1, ProjectIO::UINT16,
                          ProjectIO::SingleChannel));
  output.Close();  // never finalised
  // Creation, a successful Init and Close have all run by now, so none of them may write to or
  // remove the existing l.vlk.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "l.vlk"), "previous labels");
  EXPECT_FALSE(fs::exists(tmp / "l.vlk.partial"));
}

TEST_F(CreateProject, OpenProjectsAreSharedUntilTheLastHandleGoes) {
  WriteClosed("shared", StorageTest::SmallLayout(8, 0, 1));
  ProjectIO::Project first = ProjectIO::OpenProject(VlgOf("shared").string());
  // This path names the folder, with a detour through "..", while the first names the .vlg file.
  // Getting the same implementation shows that open projects are not matched by the path's
  // spelling.
  ProjectIO::Project second = ProjectIO::OpenProject((tmp / "shared" / ".." / "shared").string());
  EXPECT_EQ(first.GetImplementation(), second.GetImplementation());
  // A shared_ptr here would itself keep the project alive, and the expiry check below could not
  // succeed.
  std::weak_ptr<ProjectIO::ProjectImplInterface> weak = first.GetImplementation();
  first.Close();
  EXPECT_FALSE(weak.expired());
  second.Close();
  EXPECT_TRUE(weak.expired()) << "the last handle closes the project";
  // Reopening after expiry must load the project afresh, not return the dead registry entry.
  ProjectIO::Project third = ProjectIO::OpenProject(VlgOf("shared").string());
  EXPECT_EQ(third.GetStatus(), ProjectIO::PS_VALID);
}

// ---- Detection ----

struct DetectCase {
  // Becomes the test name's suffix, so it must be unique in the table and use only characters
  // googletest accepts.
  const char* name;
  // Receives the temporary root and a valid volume file, creates what the case needs and returns
  // the path to detect.
  std::function<fs::path(const fs::path& root, const fs::path& vlg)> make;
  bool detected;
  ProjectIO::ProjectType type;
};

class Detect : public StorageTest::StorageFixture,
               public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detect, FindsTheProjectType) {
  WriteClosed("d", StorageTest::SmallLayout(8, 0, 1));
  const fs::path path = GetParam().make(tmp.Path(), VlgOf("d"));
  // Starting from INVALID_PROJECT lets rejected paths pass whether the call writes the type or
  // leaves it untouched.
  ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
  EXPECT_EQ(ProjectIO::IsAProjectFile(path.string(), type), GetParam().detected);
  EXPECT_EQ(type, GetParam().type);
  EXPECT_EQ(ProjectIO::IsAProjectFile(path.string()), GetParam().detected);
}

// The one-byte default content is enough for the Imaris and Zarr cases, which shows they are
// detected by name and not by content.
fs::path Touch(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  VelmoraTest::WriteFileBytes(path, bytes);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Detect,
    ::testing::Values(
        DetectCase{"VolumeFile", [](auto&, auto& vlg) { return vlg; }, true, ProjectIO::STANDARD},
        DetectCase{"VolumeFileUpperCase",
                   [](auto& root, auto& vlg) {
                     // Copying a real volume file keeps its magic number, so only the extension's
                     // case differs.
                     fs::copy_file(vlg, root / "UPPER.VLG");
                     return root / "UPPER.VLG";
                   },
                   true, ProjectIO::STANDARD},
        DetectCase{"ProjectFolder", [](auto&, auto& vlg) { return vlg.parent_path(); }, true,
                   ProjectIO::STANDARD},
        DetectCase{"FolderWithOneOtherVolumeFile",
                   [](auto& root, auto& vlg) {
                     fs::create_directories(root / "f");
                     // The name does not match the folder, but it is the only volume file there,
                     // so the choice is clear.
                     fs::copy_file(vlg, root / "f" / "other.vlg");
                     return root / "f";
                   },
                   true, ProjectIO::STANDARD},
        DetectCase{"FolderWithTwoVolumeFiles",
                   [](auto& root, auto& vlg) {
                     fs::create_directories(root / "f");
                     fs::copy_file(vlg, root / "f" / "one.vlg");
                     // With two candidates and neither named after the folder, there is no clear
                     // choice and detection fails.
                     fs::copy_file(vlg, root / "f" / "two.vlg");
                     return root / "f";
                   },
                   false, ProjectIO::INVALID_PROJECT},
        DetectCase{"VolumeFileWithoutItsMagic",
                   [](auto& root, auto&) { return Touch(root / "fake.vlg", "not a volume"); },
                   false, ProjectIO::INVALID_PROJECT},
        DetectCase{"ImarisFile", [](auto& root, auto&) { return Touch(root / "a.ims"); }, true,
                   ProjectIO::IMARIS},
        DetectCase{"FolderWithItsImarisFile",
                   [](auto& root, auto&) {
                     Touch(root / "im" / "im.ims");
                     // Unlike the case with two volume files, im.ims matches its folder's name, so
                     // a second Imaris file does no harm.
                     Touch(root / "im" / "other.ims");
                     return root / "im";
                   },
                   true, ProjectIO::IMARIS},
        DetectCase{"ZarrAttributes",
                   [](auto& root, auto&) { return Touch(root / "z" / ".zattrs"); }, true,
                   ProjectIO::OME_ZARR},
        DetectCase{"ZarrJson", [](auto& root, auto&) { return Touch(root / "z" / "zarr.json"); },
                   true, ProjectIO::OME_ZARR},
        DetectCase{"FolderWithZarrAttributes",
                   [](auto& root, auto&) {
                     Touch(root / "z" / ".zattrs");
                     return root / "z";
                   },
                   true, ProjectIO::OME_ZARR},
        DetectCase{"FolderWithStorePath",
                   [](auto& root, auto&) {
                     // No Zarr metadata lies in this folder; the stored path file alone marks it
                     // as OME_ZARR.
                     Touch(root / "s" / ".Velmora" / "storePath.txt", "s3://bucket");
                     return root / "s";
                   },
                   true, ProjectIO::OME_ZARR},
        DetectCase{"JsonFile", [](auto& root, auto&) { return Touch(root / "tiles.json", "{}"); },
                   false, ProjectIO::INVALID_PROJECT},
        DetectCase{"Missing", [](auto& root, auto&) { return root / "missing.vlg"; }, false,
                   ProjectIO::INVALID_PROJECT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateProject, SignatureFlagsAreFoundInTheHeader) {
  WriteClosed("signed", StorageTest::SmallLayout(8, 0, 1));
  EXPECT_FALSE(ProjectIO::CheckStandardProjectFile(VlgOf("signed").string()));
  for (int32_t flag :
       {ProjectIO::IO_SIGNED, ProjectIO::IO_SELF_SIGNED, ProjectIO::IO_SIGNED_CUSTOM_KEY}) {
    // Each pass rewrites the whole word at byte 4, so exactly one signature flag is tested at a
    // time and none carries over.
    StorageTest::PutAt<int32_t>(VlgOf("signed"), 4, 0x20002 | flag);
    EXPECT_TRUE(ProjectIO::CheckStandardProjectFile(VlgOf("signed").string())) << flag;
  }
  Touch(tmp / "a.ims");
  // An Imaris file is a recognised project but not a STANDARD one, so the answer is false.
  EXPECT_FALSE(ProjectIO::CheckStandardProjectFile((tmp / "a.ims").string()));
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(ProjectIO::CheckStandardProjectFile((tmp / "nothing").string()));
  EXPECT_TRUE(log.Contains("projectType != STANDARD"));
  EXPECT_TRUE(log.Contains("Project file is invalid"));
}

TEST_F(CreateProject, ForeignAndUnknownProjectsAreReportedOnOpening) {
  VelmoraTest::RecordingSink log;
  // An Imaris file is opened in place; an empty one is no Imaris file.
  EXPECT_NE(ProjectIO::OpenProject(Touch(tmp / "a.ims").string()).GetStatus(),
            ProjectIO::PS_VALID);
  EXPECT_TRUE(log.Contains("Imaris project " + (tmp / "a.ims").string() + " cannot be opened."));
  // tiles.json is never created here, and the refusal gives a null implementation.
  EXPECT_FALSE(ProjectIO::OpenProject((tmp / "tiles.json").string()).GetImplementation());
  EXPECT_TRUE(log.Contains("is not a project of a known type."));
}

}  // namespace
