// The presentation file layout: every version's body, files written by an
// independent Python writer, the version and encryption bits, the preview
// reader, and files that are cut off, too new or name items they lack.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "PresentationFuzzBody.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

// Being at namespace scope, the initialiser makes the call during static initialisation rather
// than inside a test. The bool itself is never read, hence the attribute.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// Turns a byte string into an in-memory file, so layouts can be built, cut and damaged without
// touching the disk. An empty string skips the write and gives a file of size 0, which the preview
// and cut-off tests need.
SB::FileHandle Memory(const std::string& bytes, const char* name = "memory") {
  SB::FileHandle file(new SB::MemoryFileAppenable(), name);
  if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
  // Rewinds, so that a reader starts at the first byte whatever position the write left.
  file.Seek(0);
  return file;
}

// Takes the whole buffer by pointer and size, so the result does not depend on the read position.
// The empty literal replaces a null pointer, which lets an absent blob compare as an empty string.
std::string Contents(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst() ? file.GetPointerConst() : "", file.GetSize());
}

// Writes in the layout that the presentation's own header names, so one helper serves versions 0
// to 5.
std::string Bytes(const PresentationFile& presentation) {
  SB::FileHandle out(new SB::MemoryFileAppenable(), "out");
  PresentationFile::Write(out, presentation);
  return Contents(out);
}

// Exceptions of Read pass through to the caller, which the version 6 test relies on. The position
// check makes a reader that leaves trailing fields unread fail in each test that parses here. It
// is an EXPECT because gtest's fatal ASSERT needs a function that returns void.
PresentationFile Parse(const std::string& bytes) {
  SB::FileHandle in = Memory(bytes);
  PresentationFile presentation;
  PresentationFile::Read(in, presentation);
  EXPECT_EQ(in.Tell(), bytes.size()) << "read to the end";
  return presentation;
}

// Makes a 4 by 2 picture of one byte per pixel, where each value is seed + x + y. Seed 9 gives 9,
// 10, 11, 12 in row 0 and 10, 11, 12, 13 in row 1, so pictures of different seeds cannot be
// confused.
Raster Picture(uint8_t seed) {
  Raster raster(Raster::R8, glm::ivec3(4, 2, 1));
  // Each row is reached through its own scan-line pointer, so nothing is assumed about how rows
  // are spaced in memory.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) raster.GetScanLinePtr(y)[x] = static_cast<uint8_t>(seed + x + y);
  return raster;
}

// One number drives both the state and the offset: skybox 2 gives offset 200. An entry stored
// under the wrong key therefore shows up in either value.
NarrationFile::NarrationIndexEntry Entry(int skybox, bool strokes) {
  NarrationFile::NarrationIndexEntry entry;
  entry.state.Reset();
  entry.state.SetRecordValue(StateSync::RecordOffset::SkyboxID, int32_t{skybox});
  entry.fileOffset = static_cast<uint64_t>(skybox) * 100;
  if (strokes) {
    SB::Records::DrawingNode node;
    node.position = {1, 2, 3};
    node.strokeId = 4;
    // One stroke list with one node, so drawingNodes has size 1 with strokes and 0 without.
    entry.drawingNodes = {{node}};
  }
  return entry;
}

// Each blob's text names its kind and its narration, so swapping two blobs, or the same blob of
// two narrations, breaks the comparison. The index and the thumbnails use different second keys,
// 3.0 and 1.0, which keeps the two maps apart as well.
PresentationFile::Narration Narration(const std::string& name, int seconds, bool strokes) {
  PresentationFile::Narration n;
  n.narrationName = name;
  n.narrationDurationSeconds = seconds;
  n.narrationRecording = Memory("recording of " + name);
  n.narrationThumbnail = Memory("thumbnail of " + name);
  n.narrationAudioTrack = Memory("RIFF audio of " + name);
  n.narrationIndex = {{0.0, Entry(1, strokes)}, {3.0, Entry(2, strokes)}};
  n.seekThumbnails = {{0.0, Picture(1)}, {1.0, Picture(9)}};
  // Set to 5 whatever the version of the file around it. Reading back 5 then shows that the field
  // was stored, and 1 that it was not.
  n.narrationFormatVersion = 5;
  return n;
}

// Fills lists, maps, blobs and modules for any version and leaves it to Write to drop what the
// chosen layout cannot hold. Just the strokes depend on the version here, from 5 on.
PresentationFile Sample(uint16_t version) {
  PresentationFile p;
  p.header.formatVersion = version;
  p.header.minBuildNumber = 1234;
  p.header.title = "Cells";
  p.header.author = "A. Author";
  p.header.creationDateString = "2026-01-02T03:04:05Z";
  p.header.description = "A lesson";
  p.tags = {"biology", "intro"};
  p.preview = Memory("preview png");
  p.projects = {{"Neuron", "hash", "https://example.org/n"}};
  PresentationFile::SupplementaryFile slide;
  slide.name = "slide.png";
  slide.format = PresentationFile::PNG;
  slide.file = Memory("slide bytes");
  p.files = {slide};
  p.narrations = {Narration("Intro", 10, version >= 5), Narration("Tour", 20, version >= 5)};
  LearningModule quiz("Quiz");
  quiz.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MultipleChoiceExercise>(
      "Which?", std::vector<std::string>{"a", "b"}, "a", MultipleChoiceExercise::MultipleChoice)));
  quiz.AddExercise(LearningModule::ExerciseInfo(std::make_shared<PromptExercise>("Done")));
  p.learningModules = {quiz};
  // Uses up exactly the two narrations and the one module above. An order that names more items
  // than exist is refused by Read, so a change to those lists has to be matched here.
  p.presentationOrder = {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                         PresentationFile::NarrationItem};
  return p;
}

// Compares blobs by content and maps pair by pair in key order. A failed ASSERT returns from this
// helper alone; the calling test goes on with its next narration.
void ExpectSameNarration(const PresentationFile::Narration& a,
                         const PresentationFile::Narration& b) {
  EXPECT_EQ(a.narrationName, b.narrationName);
  EXPECT_EQ(a.narrationDurationSeconds, b.narrationDurationSeconds);
  EXPECT_EQ(Contents(a.narrationRecording), Contents(b.narrationRecording));
  EXPECT_EQ(Contents(a.narrationThumbnail), Contents(b.narrationThumbnail));
  EXPECT_EQ(Contents(a.narrationAudioTrack), Contents(b.narrationAudioTrack));
  EXPECT_EQ(a.narrationFormatVersion, b.narrationFormatVersion);
  // Has to be fatal: the loop tests only i against its end, so with a shorter second map j would
  // run past its own.
  ASSERT_EQ(a.narrationIndex.size(), b.narrationIndex.size());
  for (auto i = a.narrationIndex.begin(), j = b.narrationIndex.begin(); i != a.narrationIndex.end();
       ++i, ++j) {
    EXPECT_EQ(i->first, j->first);
    EXPECT_EQ(i->second.fileOffset, j->second.fileOffset);
    EXPECT_EQ(i->second.state.GetSharedSkyboxID(), j->second.state.GetSharedSkyboxID());
    // Compares the number of stroke lists, not their nodes. The nodes are covered by the byte
    // comparison in the version 5 round trip.
    EXPECT_EQ(i->second.drawingNodes.size(), j->second.drawingNodes.size());
  }
  ASSERT_EQ(a.seekThumbnails.size(), b.seekThumbnails.size());
  for (auto i = a.seekThumbnails.begin(), j = b.seekThumbnails.begin(); i != a.seekThumbnails.end();
       ++i, ++j) {
    EXPECT_EQ(i->first, j->first);
    EXPECT_EQ(i->second.GetSize().x, j->second.GetSize().x);
    EXPECT_EQ(i->second.GetSize().y, j->second.GetSize().y);
    // Looks at the four pixels of the second row, not the first, so a picture whose rows are
    // misplaced after reading is noticed too.
    EXPECT_EQ(std::memcmp(i->second.GetScanLinePtr(1), j->second.GetScanLinePtr(1), 4), 0);
  }
}

TEST(PresentationFileLayout, VersionFiveRoundTripsListsMapsBlobsAndRasters) {
  const PresentationFile p = Sample(5);
  const std::string bytes = Bytes(p);
  const PresentationFile read = Parse(bytes);
  // Equal bytes would also result if writer and reader both dropped the same field. The checks
  // below therefore compare the values read with those of the sample.
  EXPECT_EQ(Bytes(read), bytes);
  EXPECT_EQ(read.header.title, "Cells");
  EXPECT_EQ(read.header.minBuildNumber, 1234u);
  EXPECT_EQ(read.tags, p.tags);
  EXPECT_EQ(Contents(read.preview), "preview png");
  ASSERT_EQ(read.projects.size(), 1u);
  EXPECT_EQ(read.projects[0].url, "https://example.org/n");
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files[0].format, PresentationFile::PNG);
  EXPECT_EQ(Contents(read.files[0].file), "slide bytes");
  // The fatal size checks here and below come before the indexing, which would otherwise reach
  // past the end of a short list.
  ASSERT_EQ(read.narrations.size(), 2u);
  for (size_t i = 0; i < 2; ++i) ExpectSameNarration(read.narrations[i], p.narrations[i]);
  ASSERT_EQ(read.learningModules.size(), 1u);
  EXPECT_EQ(read.learningModules[0].GetName(), "Quiz");
  EXPECT_EQ(read.learningModules[0].GetExercises().size(), 2u);
  EXPECT_EQ(read.presentationOrder, p.presentationOrder);
}

// The comparisons with version encode when a field enters the layout: the thumbnail in 2, modules
// and order in 3, audio, index and the narration's own format version in 4. A change to Write or
// Read that moves one of these limits breaks old files and fails here.
TEST(PresentationFileLayout, OlderVersionsWriteTheFieldsTheyHave) {
  // Written in each older form and read back, a presentation keeps exactly
  // what that form carries.
  for (uint16_t version : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(version);
    const std::string bytes = Bytes(Sample(version));
    const PresentationFile read = Parse(bytes);
    EXPECT_EQ(Bytes(read), bytes);
    ASSERT_EQ(read.narrations.size(), 2u);
    const auto& n = read.narrations[0];
    // Comparing with a bool checks both directions: version 1 must give an empty thumbnail, and
    // version 2 must not.
    EXPECT_EQ(Contents(n.narrationThumbnail).empty(), version < 2);
    EXPECT_EQ(Contents(n.narrationAudioTrack).empty(), version < 4);
    EXPECT_EQ(n.narrationIndex.empty(), version < 4);
    // Sample sets 5 in each narration. Below version 4 the value is not in the bytes, so the
    // reader has to supply 1.
    EXPECT_EQ(n.narrationFormatVersion, version < 4 ? 1 : 5);
    EXPECT_EQ(read.learningModules.size(), version < 3 ? 0u : 1u);
    EXPECT_EQ(read.presentationOrder.size(), version < 3 ? 0u : 3u);
    if (version == 4) {
      EXPECT_TRUE(n.narrationIndex.at(3.0).drawingNodes.empty()) << "version 4 has no strokes";
      // Entry(2) sits at 3.0 s, hence the offset 2 * 100 = 200 and skybox 2.
      EXPECT_EQ(n.narrationIndex.at(3.0).fileOffset, 200u);
      EXPECT_EQ(n.narrationIndex.at(3.0).state.GetSharedSkyboxID(), 2);
    }
  }
}

// Bit 15 is the flag and the low bits are the number, so 0x8005 is an enciphered version 5.
// Setting or clearing the flag has to leave the 5 alone, since the version selects the body's
// layout.
TEST(PresentationFileLayout, TheEncryptionBitAndTheVersionShareOneWord) {
  PresentationFile::PresentationFileHeader header;
  header.formatVersion = 0x8005;
  EXPECT_EQ(header.GetVersion(), 5);
  EXPECT_TRUE(header.IsEncrypted());
  header.SetEncrypted(false);
  EXPECT_EQ(header.formatVersion, 5);
  header.SetEncrypted(true);
  EXPECT_EQ(header.formatVersion, 0x8005);
}

TEST(PresentationFileLayout, ReadPreviewStopsAfterTheZeroCount) {
  PresentationFile p = Sample(5);
  // With an empty preview the blob shrinks to its size count, so the end position shows whether
  // the reader stops right behind that count.
  p.preview = Memory("");
  const std::string bytes = Bytes(p);
  SB::FileHandle in = Memory(bytes);
  PresentationFile::PresentationFileHeader header;
  PresentationFile::ReadHeader(in, header);
  // Measures the header instead of assuming its length, which varies with the strings in it.
  const size_t headerEnd = in.Tell();
  in.Seek(0);
  SB::FileHandle preview(new SB::MemoryFileAppenable(), "preview");
  PresentationFile::ReadPreview(in, preview);
  EXPECT_EQ(preview.GetSize(), 0u);
  // Tags: count, two strings of 7 and 5 bytes; then the 8-byte zero count.
  EXPECT_EQ(in.Tell(), headerEnd + 4 + (4 + 7) + (4 + 5) + 8);
}

TEST(PresentationFileLayout, EveryCutOffFileIsAStreamError) {
  const std::string bytes = Bytes(Sample(5));
  // Tries each length from 0 to 199, then 200, 213, 226 and so on, which bounds the number of
  // reads. The full length is left out because it reads without error.
  for (size_t size = 0; size < bytes.size(); size += (size < 200 ? 1 : 13)) {
    SCOPED_TRACE(size);
    SB::FileHandle in = Memory(bytes.substr(0, size));
    PresentationFile p;
    EXPECT_THROW(PresentationFile::Read(in, p), std::runtime_error);
  }
}

TEST(PresentationFileLayout, ANewerVersionOrAnOrderNamingMissingItemsIsRefused) {
  PresentationFile six = Sample(5);
  std::string bytes = Bytes(six);
  // The version word comes first with its low byte in front, so changing byte 0 alone turns 5 into
  // 6.
  bytes[0] = 6;
  try {
    Parse(bytes);
    // Reached only if Parse returns; the expected exception jumps over it to the catch.
    FAIL() << "read version 6";
  } catch (const std::runtime_error& error) {
    // The text is checked as well, so that a different runtime_error, such as one for a stream
    // that ends early, does not pass for the refusal of the version.
    EXPECT_NE(std::string(error.what()).find("version 6"), std::string::npos) << error.what();
  }
  struct Row {
    const char* what;
    std::vector<PresentationFile::PresentationItemType> order;
  };
  // Sample(5) has two narrations and one module, so the first two rows ask for one item too many
  // and the last uses an unknown kind.
  const Row rows[] = {
      {"three narrations of two",
       {PresentationFile::NarrationItem, PresentationFile::NarrationItem,
        PresentationFile::NarrationItem}},
      {"two modules of one",
       {PresentationFile::LearningModuleItem, PresentationFile::LearningModuleItem}},
      {"a kind other than 0 or 1", {static_cast<PresentationFile::PresentationItemType>(2)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PresentationFile p = Sample(5);
    p.presentationOrder = row.order;
    // Bytes stands outside the EXPECT_THROW: Write has to accept these orders, and the refusal is
    // Read's.
    SB::FileHandle in = Memory(Bytes(p));
    PresentationFile read;
    EXPECT_THROW(PresentationFile::Read(in, read), std::runtime_error);
  }
}

// The Python fixture writer's presentations.
class PythonPresentations : public ::testing::Test {
 protected:
  // Runs the script afresh for each test, with the test's own directory as its argument. A failed
  // ASSERT in SetUp keeps gtest from running the test body, so no test goes on to read files that
  // were not written.
  void SetUp() override {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py").string();
    const auto result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + m_dir.Path().string());
    ASSERT_EQ(result.status, 0) << result.output;
  }
  std::string File(const std::string& name) { return VelmoraTest::ReadFileBytes(m_dir / name); }
  VelmoraTest::TempDir m_dir;
};

// A round trip cannot reveal a mistake that Write and Read share. These bytes come from a script
// with its own idea of the layout, so the two have to agree.
TEST_F(PythonPresentations, OlderFilesReadAsTheirVersionSays) {
  const PresentationFile v1 = Parse(File("v1.vlp"));
  EXPECT_EQ(v1.header.GetVersion(), 1);
  EXPECT_EQ(v1.header.minBuildNumber, 7u);
  EXPECT_EQ(v1.header.creationDateString, "2026-01-02T03:04:05Z");
  ASSERT_EQ(v1.narrations.size(), 2u);
  EXPECT_EQ(v1.narrations[1].narrationName, "Tour");
  EXPECT_EQ(v1.narrations[1].narrationDurationSeconds, 20);
  EXPECT_EQ(Contents(v1.narrations[1].narrationRecording), "recording-bytes2");
  // Fields that version 1 lacks have to come back as empty files and maps, with format version 1,
  // and not as an error.
  for (const auto& n : v1.narrations) {
    EXPECT_EQ(n.narrationThumbnail.GetSize(), 0u);
    EXPECT_EQ(n.narrationAudioTrack.GetSize(), 0u);
    EXPECT_TRUE(n.narrationIndex.empty());
    EXPECT_TRUE(n.seekThumbnails.empty());
    EXPECT_EQ(n.narrationFormatVersion, 1);
  }
  EXPECT_TRUE(v1.learningModules.empty());
  EXPECT_TRUE(v1.presentationOrder.empty());
  EXPECT_EQ(Contents(v1.files[0].file), "slide-bytes");

  const PresentationFile v3 = Parse(File("v3.vlp"));
  ASSERT_EQ(v3.learningModules.size(), 1u);
  EXPECT_EQ(v3.learningModules[0].GetName(), "Quiz");
  EXPECT_EQ(v3.presentationOrder.size(), 3u);
  EXPECT_EQ(Contents(v3.narrations[0].narrationThumbnail), "thumb");
  EXPECT_EQ(v3.narrations[0].narrationAudioTrack.GetSize(), 0u);
  EXPECT_TRUE(v3.narrations[0].narrationIndex.empty());

  const std::string bytes4 = File("v4.vlp");
  const PresentationFile v4 = Parse(bytes4);
  ASSERT_EQ(v4.narrations.size(), 1u);
  EXPECT_EQ(Contents(v4.narrations[0].narrationAudioTrack), "RIFF-audio");
  EXPECT_EQ(v4.narrations[0].narrationFormatVersion, 5);
  ASSERT_EQ(v4.narrations[0].seekThumbnails.size(), 2u);
  // 1.5 is exact in binary, so the double works as a lookup key. A missing key makes at() throw,
  // which fails the test.
  const Raster& second = v4.narrations[0].seekThumbnails.at(1.5);
  EXPECT_EQ(second.GetSize().x, 3);
  EXPECT_EQ(second.GetScanLinePtr(0)[0], 5);
  EXPECT_EQ(Bytes(v4), bytes4) << "a version-4 file writes back as version 4";
}

// PresentationFile::Read throws on bad input, while the manager returns an empty presentation and
// logs the cause. Its callers therefore have to test for emptiness instead of catching.
TEST_F(PythonPresentations, ReadingAFileGivesAllOfItOrAnEmptyPresentation) {
  PresentationManager manager;
  const auto v3 =
      manager.ReadPresentationFile((m_dir / "v3.vlp").string(), SB::Location::WorkingDir);
  EXPECT_EQ(v3.narrations.size(), 2u);
  // Trailing bytes, and an enciphered file without a key: nothing of it.
  VelmoraTest::WriteFileBytes(m_dir / "trailing.vlp", File("v3.vlp") + "x");
  std::string encrypted = File("v3.vlp");
  // Byte 1 is the high half of the version word, so this sets bit 15 and leaves version 3 in byte
  // 0. The body stays in clear, which does not matter: the absent key stops the read first.
  encrypted[1] = static_cast<char>(0x80);
  VelmoraTest::WriteFileBytes(m_dir / "locked.vlp", encrypted);
  // Cut inside its narrations: the one message names the file, its kind
  // and the field.
  VelmoraTest::WriteFileBytes(m_dir / "cut.vlp", File("v3.vlp").substr(0, File("v3.vlp").size() / 2));
  // "missing.vlp" is never written and stands for a path without a file. It must give the same
  // empty result, but no message is required of it.
  for (const char* name : {"trailing.vlp", "locked.vlp", "missing.vlp", "cut.vlp"}) {
    SCOPED_TRACE(name);
    // A new sink for each file keeps the messages, and the count below, from mixing with those of
    // the file before.
    VelmoraTest::RecordingSink log;
    const auto p = manager.ReadPresentationFile((m_dir / name).string(), SB::Location::WorkingDir);
    EXPECT_TRUE(p.narrations.empty());
    EXPECT_TRUE(p.learningModules.empty());
    EXPECT_TRUE(p.header.title.empty());
    if (std::string(name) == "locked.vlp")
      EXPECT_TRUE(log.Contains("Cannot open scrambled presentation locked without key."))
          << log.Text();
    if (std::string(name) == "trailing.vlp")
      EXPECT_TRUE(
          log.Contains("Failed to open the presentation \"trailing.vlp\" because its file is corrupt"))
          << log.Text();
    if (std::string(name) == "cut.vlp") {
      EXPECT_TRUE(log.Contains("Failed to open the presentation \"cut.vlp\" because its file is "
                               "corrupt"))
          << log.Text();
      EXPECT_TRUE(log.Contains("(presentation field narrations")) << log.Text();
      const std::vector<std::string> calls = log.Calls();
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& call) {
                                return call.find("cut.vlp") != std::string::npos;
                              }),
                1)
          << log.Text();
    }
  }
}

TEST(PresentationLibraryUpdate, StoresTheWholeFileAndEnciphersWhatWasEnciphered) {
  PresentationLibrary library;
  // The library finds the file to replace through the title: "Cells" in the sample's header
  // belongs to the entry "Cells.vlp".
  library.SetEntries({{"Cells.vlp", "", ""}});
  const auto disk =
      SB::FileSystem::GetAbsolutePath("presentation/Cells.vlp", SB::Location::ProgramData);
  std::filesystem::create_directories(std::filesystem::path(disk.string()).parent_path());
  PresentationFile p = Sample(5);
  ASSERT_TRUE(library.UpdatePresentationFile(p));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(disk.string()), Bytes(p));

  // Under the encryption bit the body is enciphered again with the key;
  // without a key nothing is written.
  p.header.SetEncrypted(true);
  // The marker shows that a refused update leaves the old file whole, neither emptied nor half
  // written.
  VelmoraTest::WriteFileBytes(disk.string(), "old");
  EXPECT_FALSE(library.UpdatePresentationFile(p));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(disk.string()), "old");
  library.SetEncryptionKey("key");
  ASSERT_TRUE(library.UpdatePresentationFile(p));
  std::string stored = VelmoraTest::ReadFileBytes(disk.string());
  const std::string plain = Bytes(p);
  ASSERT_EQ(stored.size(), plain.size() + 8) << "the key check before the body";
  SB::FileHandle header = Memory(plain);
  PresentationFile::PresentationFileHeader h;
  PresentationFile::ReadHeader(header, h);
  const size_t headerEnd = header.Tell();
  // With bit 15 set the plain high byte is 0x80, and the stored one is 0x80 | 0x40 = 0xC0.
  EXPECT_EQ(static_cast<uint8_t>(stored[1]), static_cast<uint8_t>(plain[1]) | 0x40)
      << "the key check's bit beside the scrambling bit";
  // Starts at offset 2 because the version word differs by the key check's bit.
  EXPECT_EQ(stored.substr(2, headerEnd - 2), plain.substr(2, headerEnd - 2)) << "the header in clear";
  EXPECT_NE(stored.substr(headerEnd + 8), plain.substr(headerEnd));
  // Applying the function twice with the same key restores the input. Check and body were
  // scrambled as one run, so they are undone as one run from headerEnd, before the check is cut
  // out.
  ScrambleWithKey(stored.data() + headerEnd, stored.size() - headerEnd, "key");
  EXPECT_EQ(stored.substr(headerEnd, 8), "VLPKEY01");
  stored.erase(headerEnd, 8);
  stored[1] = static_cast<char>(stored[1] & ~0x40);
  EXPECT_EQ(stored, plain);
  // Read back through the library: the presentation as stored, under bit 15.
  const PresentationFile back = library.GetPresentationFile("Cells.vlp");
  // The reader removes the key check and its bit, so writing the result gives the plain form with
  // just bit 15 set.
  EXPECT_EQ(Bytes(back), plain);

  p.header.title = "../Elsewhere";
  EXPECT_FALSE(library.UpdatePresentationFile(p)) << "not in the library";
  std::filesystem::remove(disk.string());
}

// The fuzz targets' bodies over damaged versions of real files: every
// prefix and single-byte change either reads or throws.
TEST_F(PythonPresentations, TheFuzzBodiesTakeDamagedFiles) {
  for (const char* name : {"v1.vlp", "v3.vlp", "v4.vlp", "modules.vla", "invalid.vla"}) {
    SCOPED_TRACE(name);
    const std::string bytes = File(name);
    // The ".vla" inputs have no presentation header, so bodyStart stays 0 and each of their bytes
    // is damaged.
    const bool module = std::string(name).find(".vla") != std::string::npos;
    SB::FileHandle in = Memory(bytes);
    PresentationFile::PresentationFileHeader header;
    size_t bodyStart = 0;
    if (!module) {
      // Damage begins behind the header, so the version read here remains valid for each changed
      // input.
      PresentationFile::ReadHeader(in, header);
      bodyStart = in.Tell();
    }
    for (size_t at = bodyStart; at < bytes.size(); ++at) {
      std::string changed = bytes;
      // XOR with a non-zero value always changes the byte, so no round repeats the undamaged file.
      changed[at] = static_cast<char>(changed[at] ^ 0xA5);
      for (const std::string& input : {bytes.substr(0, at), changed}) {
        // The first prefix ends exactly at bodyStart and leaves an empty body. The min keeps the
        // start inside the string, since substr throws beyond its end.
        std::string body = input.substr(std::min(bodyStart, input.size()));
        if (module) {
          VelmoraFuzz::LearningModuleOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                                              input.size());
        } else {
          // The fuzz body takes the version as its first byte and the body right after it, in
          // place of a full header.
          body.insert(body.begin(), static_cast<char>(header.GetVersion()));
          VelmoraFuzz::PresentationBodyOneInput(reinterpret_cast<const uint8_t*>(body.data()),
                                                body.size());
        }
      }
    }
  }
}

}  // namespace
