// Presentations made and edited outside playback: new files in the
// presentation folder, titles that may not name a file, items removed and
// re-targeted with their project and file lists following, the meshes the
// narrations use, and narration items made from narration files.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Narration/NarrationFileWriter.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationFileWriter.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "support/TestSupport.h"

namespace presentation_writer_test {

// The initialiser runs during static initialisation, ahead of the test bodies. The variable is
// kept for that side effect and nothing reads it, hence maybe_unused.
[[maybe_unused]] const bool g_presentationPrivateHome = VelmoraTest::RegisterPrivateHome();

using T = IStateProcessor;

// Copies the bytes of the value as they lie in memory, so width and byte order are those of the
// argument's type on this machine. Callers cast first (int32_t, uint32_t, uint64_t) to fix the
// width of a field. A std::string passed here would yield the bytes of the object, not its text;
// WriterStr is for text.
template <class V>
std::string WriterRaw(const V& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// Four bytes of length, then the characters without a terminator: "s1.png" becomes 4 + 6 = 10
// bytes.
std::string WriterStr(const std::string& text) { return WriterRaw(int32_t(text.size())) + text; }
// Eight bytes of time, four bytes of body length, then the body. An empty body still gives a
// complete packet of 12 bytes with length 0, which the thumbnail test uses as its recording.
std::string WriterPacket(double time, const std::string& body) {
  return WriterRaw(time) + WriterRaw(int32_t(body.size())) + body;
}
// The handle is rewound after writing, so a reader starts at the first byte and not where the
// writing stopped. Empty input skips the write and gives an empty file.
SB::FileHandle WriterMemory(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "memory");
  if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
  file.Seek(0);
  return file;
}
std::string WriterImage(const std::string& name) {
  // A SupplementalImage record with no picture bytes (a recording's form).
  return WriterRaw(uint32_t(T::SupplementalImage)) + WriterStr(name) + WriterRaw(uint64_t(0));
}

// A narration item opening `project`, showing `files` and adding `meshes`.
PresentationFile::Narration Item(const std::string& name, const std::string& project,
                                 const std::vector<std::string>& files,
                                 const std::vector<std::string>& meshes = {}) {
  // All records go into one body: the project first, then the pictures, then the meshes, each as a
  // four-byte type id followed by its payload.
  std::string body = WriterRaw(uint32_t(T::OpenedProject)) + WriterStr(project);
  for (const std::string& file : files) body += WriterImage(file);
  for (const std::string& mesh : meshes)
    body += WriterRaw(uint32_t(T::ProjectMeshes)) + WriterStr(mesh);
  PresentationFile::Narration item;
  item.narrationName = name;
  item.narrationFormatVersion = 5;
  // One packet at time 0 carries the whole body, so the names an item uses can be found by reading
  // a single packet.
  item.narrationRecording = WriterMemory(WriterPacket(0.0, body));
  return item;
}

// The exercise with a project has to come first, because the swap test reads the project name from
// GetExercises()[0]. The prompt exercise after it is given no project.
LearningModule Module(const std::string& name, const std::string& project) {
  LearningModule module(name);
  auto exercise = std::make_shared<MeshSelectionExercise>();
  exercise->SetProjectName(project);
  module.AddExercise(LearningModule::ExerciseInfo(exercise));
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<PromptExercise>("why?")));
  return module;
}

PresentationFile::NarrationProject Project(const std::string& name, const std::string& hash) {
  PresentationFile::NarrationProject project;
  project.name = name;
  project.hash = hash;
  return project;
}

PresentationFile::SupplementaryFile File(const std::string& name) {
  PresentationFile::SupplementaryFile file;
  file.name = name;
  file.format = PresentationFile::PNG;
  return file;
}

// Order [narration, module, narration, module].
PresentationFile Mixed() {
  PresentationFile presentation;
  presentation.header.formatVersion = 5;
  presentation.header.title = "Mixed";
  using K = PresentationFile::PresentationItemType;
  // A position in this list names an item through its kind: the n-th entry of a kind stands for
  // the n-th element of that kind's own list. Position 2 is narrations[1] and position 3 is
  // learningModules[1], which is how the index lists in the tests below are to be read.
  presentation.presentationOrder = {K::NarrationItem, K::LearningModuleItem, K::NarrationItem,
                                    K::LearningModuleItem};
  // The names overlap on purpose. A is used by the first narration and by m1, B by the second
  // narration alone, C by m0 alone; s1.png is shown by both narrations, s2.png by the second.
  // Removing an item therefore frees some names and leaves others in use.
  presentation.narrations = {Item("first", "A", {"s1.png"}),
                             Item("second", "B", {"s1.png", "s2.png"})};
  presentation.learningModules = {Module("m0", "C"), Module("m1", "A")};
  presentation.projects = {Project("A", "ha"), Project("B", "hb"), Project("C", "hc")};
  presentation.files = {File("s1.png"), File("s2.png")};
  return presentation;
}

// Joins name and hash, so two entries with the same name but different hashes stay distinguishable
// in a comparison.
std::vector<std::string> Names(const std::vector<PresentationFile::NarrationProject>& projects) {
  std::vector<std::string> names;
  for (const auto& p : projects) names.push_back(p.name + ":" + p.hash);
  return names;
}

TEST(PresentationFileWriter, WritesANewPresentationOfVersionFiveDatedInUTC) {
  PresentationFileWriter writer;
  const std::string path =
      writer.WriteFile("Intro", "Ann", "First steps", 42, {Project("A", "ha")}, {}, {}, {}, {});
  EXPECT_EQ(path, "presentation/Intro.vlp");
  // The writer returns a path relative to the program data folder, so it has to be resolved before
  // the disk is looked at.
  const auto disk = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
  ASSERT_TRUE(std::filesystem::exists(disk.string()));
  // A leftover ".part" file would mean that the temporary name outlived a successful write.
  EXPECT_FALSE(std::filesystem::exists(disk.string() + ".part"));
  const PresentationFile read = writer.ReadFileWorkingDir(disk.string());
  EXPECT_EQ(read.header.GetVersion(), 5);
  EXPECT_FALSE(read.header.IsEncrypted());
  EXPECT_EQ(read.header.minBuildNumber, 42u);
  EXPECT_EQ(read.header.title, "Intro");
  EXPECT_EQ(read.header.author, "Ann");
  EXPECT_EQ(read.header.description, "First steps");
  EXPECT_TRUE(std::regex_match(read.header.creationDateString,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << read.header.creationDateString;
  EXPECT_EQ(Names(read.projects), std::vector<std::string>{"A:ha"});
}

// Both ways in are covered: WriteFile throws on such a title, while RecordVideo reports it with an
// empty path.
TEST(PresentationFileWriter, ATitleThatIsNotOnePlainFileNameIsRefused) {
  PresentationFileWriter writer;
  for (const std::string title : {"../x", "a/b", "", ".", "..", "c\\d"}) {
    SCOPED_TRACE(title);
    PresentationFile presentation;
    presentation.header.title = title;
    EXPECT_THROW(writer.WriteFile(presentation), std::runtime_error);
  }
  // Looks where the refused titles would have led from the presentation folder: "../x" to x.vlp
  // one level up, "a/b" into a new folder "a".
  const std::filesystem::path root =
      SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string();
  EXPECT_FALSE(std::filesystem::exists(root / "x.vlp"));
  EXPECT_FALSE(std::filesystem::exists(root / "presentation" / "a"));
  PresentationManager manager;
  EXPECT_EQ(manager.RecordVideo("../x"), "");
}

TEST(PresentationFileWriter, DeletingScenesKeepsTheRestAndOnlyWhatTheyName) {
  struct Case {
    std::vector<int> indices;
  };
  // The clean list, and the same items named out of order, twice and with
  // positions outside the order.
  for (const Case& c : {Case{{1, 2}}, Case{{2, 1, 2, 9, -1}}}) {
    PresentationFile presentation = Mixed();
    // DeleteScenes changes its argument and also returns the result, so the two are compared at
    // the end of the loop body.
    const PresentationFile copy = PresentationFileWriter::DeleteScenes(presentation, c.indices);
    using K = PresentationFile::PresentationItemType;
    EXPECT_EQ(presentation.presentationOrder,
              (std::vector<K>{K::NarrationItem, K::LearningModuleItem}));
    ASSERT_EQ(presentation.narrations.size(), 1u);
    EXPECT_EQ(presentation.narrations[0].narrationName, "first");
    ASSERT_EQ(presentation.learningModules.size(), 1u);
    EXPECT_EQ(presentation.learningModules[0].GetName(), "m1");
    // B went with the second narration and C with the first module; s1 is
    // still shown by the first narration.
    EXPECT_EQ(Names(presentation.projects), std::vector<std::string>{"A:ha"});
    ASSERT_EQ(presentation.files.size(), 1u);
    EXPECT_EQ(presentation.files[0].name, "s1.png");
    EXPECT_EQ(Names(copy.projects), Names(presentation.projects));
  }
  // A damaged narration stream: refused, nothing changed.
  PresentationFile damaged = Mixed();
  damaged.narrations[0].narrationRecording =
      WriterMemory(WriterPacket(0.0, WriterRaw(uint32_t(9999))));
  // The item to delete is at position 2, yet the damaged stream belongs to position 0. Items that
  // stay are read too, since their names decide which projects and files remain. The counts below
  // show that the exception comes before any change to the presentation.
  EXPECT_THROW(PresentationFileWriter::DeleteScenes(damaged, {2}), std::runtime_error);
  EXPECT_EQ(damaged.presentationOrder.size(), 4u);
  EXPECT_EQ(damaged.projects.size(), 3u);
}

TEST(PresentationFileWriter, SwappingProjectsRetargetsItemsAndAddsTheNewProject) {
  PresentationFile presentation = Mixed();
  // An entry for D with another hash is already listed, to show that the swap appends its own
  // entry instead of updating or merging this one.
  presentation.projects.push_back(Project("D", "old-d"));
  // The first narration and the second module go to D; 7 is not an item.
  PresentationFileWriter::SwapProjectReferences(presentation, {0, 3, 7}, "D", "new-d");
  EXPECT_EQ(
      NarrationFileWriter::GetNarrationProjects(presentation.narrations[0].narrationRecording),
      (std::set<std::string>{"D"}));
  EXPECT_EQ(presentation.learningModules[1].GetExercises()[0].exercise->GetProjectName(), "D");
  EXPECT_EQ(presentation.learningModules[0].GetExercises()[0].exercise->GetProjectName(), "C");
  // A went with both of its items; the D already listed stays beside the
  // new one.
  EXPECT_EQ(Names(presentation.projects),
            (std::vector<std::string>{"B:hb", "C:hc", "D:old-d", "D:new-d"}));
}

// "b" occurs in both narrations and is listed where it was first met, so {a, b} and {b, c} give a,
// b, c.
TEST(PresentationFileWriter, MeshesOfAllNarrationsInOrderOfFirstUse) {
  PresentationFile presentation;
  presentation.narrations = {Item("one", "A", {}, {"a", "b"}), Item("two", "A", {}, {"b", "c"})};
  EXPECT_EQ(PresentationManager::GetPresentationMeshes(presentation),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(PresentationManager::GetPresentationMeshes(PresentationFile()).empty());
}

TEST(PresentationFileWriter, ANarrationFileBecomesAnItemWithItsThumbnail) {
  NarrationFile file;
  file.header.formatVersion = 4;
  file.narration.narrationDurationSeconds = 7;
  file.narration.recording = WriterMemory(WriterPacket(0.0, ""));
  // Three by two pixels of three bytes, each byte 0x42. Index 5, checked below, is the last
  // channel of the second pixel.
  Raster picture(Raster::RGB8, glm::ivec3(3, 2, 1));
  std::memset(picture.GetData(), 0x42, picture.GetDataSize());
  file.preview = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
  {
    SB::StreamWriter writer(file.preview);
    SB::Serialize(writer, picture);
  }
  // operator[] creates the entry for second 3.0; the test then checks that the key reaches the
  // item.
  file.narrationIndex[3.0].fileOffset = 12;
  const PresentationFile::Narration item =
      PresentationFileWriter::GetAsPresentationNarration("tour", file);
  EXPECT_EQ(item.narrationName, "tour");
  EXPECT_EQ(item.narrationDurationSeconds, 7);
  EXPECT_EQ(item.narrationFormatVersion, 4);
  EXPECT_EQ(item.narrationIndex.count(3.0), 1u);
  const Raster raster = item.GetRaster();
  ASSERT_EQ(raster.GetSize(), glm::ivec3(3, 2, 1));
  EXPECT_EQ(raster.GetData()[5], 0x42);
  // Reading the raster leaves the thumbnail at its start, so it can be read again without a seek.
  EXPECT_EQ(item.narrationThumbnail.Tell(), 0u);
  // An item without a thumbnail yields an empty raster, not an exception.
  EXPECT_EQ(PresentationFile::Narration().GetRaster().GetDataSize(), 0u);
}

// The plain name is tried first and the numbering starts at 2: with Talk.mp4 and Talk2.mp4 present
// the next choice is Talk3.mp4. The one byte in each file does not matter, as it is their
// existence that takes the name.
TEST(PresentationFileWriter, TheVideoFileTakesTheFirstFreeNumber) {
  const std::filesystem::path videos =
      SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos).string();
  std::filesystem::create_directories(videos.string());
  EXPECT_EQ(std::filesystem::path(PresentationManager::ChooseVideoPath("Talk")).filename(),
            "Talk.mp4");
  VelmoraTest::WriteFileBytes(videos / "Talk.mp4", "x");
  VelmoraTest::WriteFileBytes(videos / "Talk2.mp4", "x");
  EXPECT_EQ(std::filesystem::path(PresentationManager::ChooseVideoPath("Talk")).filename(),
            "Talk3.mp4");
}

}  // namespace presentation_writer_test
