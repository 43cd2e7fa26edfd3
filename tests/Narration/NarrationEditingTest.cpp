// Rewriting and editing stored narrations: the narrator's avatar, colour and
// project rewritten record by record with the seek index moved, the queries
// over a stream, the audio levels and track, trimming and cutting after the
// pause, and the export of the audio track. Streams are built record by
// record here so that every byte they should hold afterwards is known;
// sound comes from sox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DataLibraries/NarrationLibrary.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationStream.h"
#include "NarrationFixtures.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldRecord.h"
#include "serialisation/SBRecords.h"
#include "support/TestSupport.h"

namespace narration_editing_test {

// The call runs during static initialisation, before any test body, and the constant exists just
// to give it a place to run. Nothing reads the value, hence the maybe_unused mark.
[[maybe_unused]] const bool g_narrationPrivateHome = VelmoraTest::RegisterPrivateHome();

using NarrationTest::Memory;
using NarrationTest::Packet;
using NarrationTest::Raw;
namespace O = StateSync::RecordOffset;
using T = IStateProcessor;

// Returns a copy, so a snapshot taken before an edit stays as it was while the stream changes. An
// invalid handle and a file without data both come back as an empty string, so tests can compare
// them without a null check.
std::string Bytes(const SB::FileHandle& file) {
  return file.Valid() && file.GetPointerConst()
             ? std::string(file.GetPointerConst(), file.GetSize())
             : std::string();
}

// A stored string is a four-byte length followed by the characters without a terminator: "ab"
// takes 4 + 2 = 6 bytes. The length covers the text alone.
std::string Str(const std::string& text) { return Raw(int32_t(text.size())) + text; }
std::string Id(uint32_t id) { return Raw(id); }
std::string Slot(int32_t slot) { return Raw(slot); }

// Lists of labels and embedded files go through the library's own serialiser, so the tests build
// just the outer framing by hand and need no second copy of the nested layout.
template <class V>
std::string Ser(const V& value) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "payload");
  SB::StreamWriter writer(file);
  SB::Serialize(writer, value);
  return Bytes(file);
}

// Identifier, slot and length take 4 + 4 + 4 = 12 bytes before the characters start, so the record
// for a ten-character URL is 22 bytes long. Slot 0 is the narrator in these tests; other slots
// stand for other users.
std::string AvatarURL(int32_t slot, const std::string& url) {
  return Id(T::UserAvatarURLs) + Slot(slot) + Str(url);
}
std::string AvatarVersion(int32_t slot, uint8_t version) {
  return Id(T::UserAvatarVersions) + Slot(slot) + Raw(version);
}
std::string Colour(int32_t slot, int32_t colour) {
  return Id(T::UserColors) + Slot(slot) + Raw(colour);
}
// Twelve bytes in all, with the level at byte 8 after identifier and slot. The tests on audio
// levels read it back at that position.
std::string Level(int32_t slot, int32_t level) {
  return Id(T::UserAudioBufferMeans) + Slot(slot) + Raw(level);
}
std::string Opened(const std::string& project) { return Id(T::OpenedProject) + Str(project); }
std::string Skybox(int32_t id) { return Id(T::SkyboxID) + Raw(id); }

// The packets of a stream as (time, body).
std::vector<std::pair<double, std::string>> Split(const SB::FileHandle& stream) {
  std::vector<std::pair<double, std::string>> packets;
  const std::string all = Bytes(stream);
  // Each packet opens with 12 bytes, an eight-byte time and a four-byte body length, and the next
  // one starts right behind the body. A tail shorter than 12 bytes ends the walk without an error.
  for (size_t at = 0; at + 12 <= all.size();) {
    double time = 0;
    int32_t length = 0;
    // Copied with memcpy because bodies have arbitrary lengths, so a packet's time can start at an
    // address that is not aligned for a double.
    std::memcpy(&time, all.data() + at, 8);
    std::memcpy(&length, all.data() + at + 8, 4);
    packets.emplace_back(time, all.substr(at + 12, size_t(length)));
    at += 12 + size_t(length);
  }
  return packets;
}

// Section 26 holds the avatar URLs as a list indexed by slot. A list too short for the slot gives
// an empty string, so a state that lacks the slot fails the comparison instead of being read past
// its end.
std::string UrlOf(const StateSync::WorldState& state, size_t slot) {
  std::vector<std::string> urls;
  state.GetSection(26, urls);
  return slot < urls.size() ? urls[slot] : std::string();
}

// A narration whose third packet holds the narrator's avatar.
struct AvatarNarration {
  std::string p0 = Packet(0.0, Skybox(1));
  // Slot 2 has records of the same kinds as the narrator's, so a rewrite that ignored the slot
  // number would show up here.
  std::string p1 = Packet(1.0, AvatarURL(2, "slot-2-url") + AvatarVersion(2, 7));
  // The URL has ten characters; the tests measure growth against that length. The colour behind it
  // proves that records after a resized one are still found and kept.
  std::string p2 = Packet(2.0, AvatarURL(0, "0123456789") + AvatarVersion(0, 1) + Colour(0, 5));
  std::string p3 = Packet(3.0, Skybox(3));
  NarrationFile file;
  AvatarNarration() {
    file.header.formatVersion = 5;
    file.narration.recording = Memory(p0 + p1 + p2 + p3);
    // An index offset is the place where reading goes on after the entry's state is restored.
    // These four cover the start of the stream, the start of p2, the start of p3 and the very end,
    // so one rewrite of p2 meets entries on both sides of the change.
    for (auto [time, offset] : std::vector<std::pair<double, size_t>>{
             {-1.0, 0},
             {1.5, p0.size() + p1.size()},
             {2.0, p0.size() + p1.size() + p2.size()},
             {3.5, p0.size() + p1.size() + p2.size() + p3.size()}}) {
      NarrationFile::NarrationIndexEntry entry;
      entry.fileOffset = offset;
      file.narrationIndex[time] = entry;
    }
  }
};

// ChangeSceneAvatar edits the file it is given and also returns a copy. The test checks the edited
// file in detail and then requires the copy's stream to match it.
TEST(NarrationRewrite, AGrownAvatarURLMovesLaterIndexOffsetsAndLeavesOtherSlots) {
  AvatarNarration n;
  const std::string before = Bytes(n.file.narration.recording);
  bool changed = false;
  const NarrationFile copy =
      NarrationFileWriter::ChangeSceneAvatar(n.file, "https://x/a.glb", 9, &changed);
  ASSERT_TRUE(changed);
  const auto packets = Split(n.file.narration.recording);
  ASSERT_EQ(packets.size(), 4u);
  // Only the third packet grew, by 14 - 10 bytes; the slot-2 record is the
  // same bytes.
  EXPECT_EQ(packets[1].second, n.p1.substr(12));
  EXPECT_EQ(packets[2].second,
            AvatarURL(0, "https://x/a.glb") + AvatarVersion(0, 9) + Colour(0, 5));
  // The new URL has 15 characters against 10, and its length prefix stays four bytes wide, so the
  // stream grows by 5. The version is replaced in place and adds nothing.
  EXPECT_EQ(n.file.narration.recording.GetSize(), before.size() + 5);
  const size_t p01 = n.p0.size() + n.p1.size();
  EXPECT_EQ(n.file.narrationIndex.at(-1.0).fileOffset, 0u);
  // This entry points exactly at the start of the packet that grew. The packet still begins there,
  // so the offset must not move; just the entries behind the packet shift by 5.
  EXPECT_EQ(n.file.narrationIndex.at(1.5).fileOffset, p01);
  EXPECT_EQ(n.file.narrationIndex.at(2.0).fileOffset, p01 + n.p2.size() + 5);
  EXPECT_EQ(n.file.narrationIndex.at(3.5).fileOffset, before.size() + 5);
  // A seek restores the entry's state without replaying the stream before it, so the new avatar
  // has to be written into the states as well. Otherwise a jump would bring the old one back.
  for (const auto& [time, entry] : n.file.narrationIndex) {
    EXPECT_EQ(UrlOf(entry.state, 0), "https://x/a.glb") << time;
    EXPECT_EQ(entry.state.GetRecordValue<uint8_t>(O::UserAvatarVersions), 9) << time;
  }
  // Every index position is a packet's start, and the copy is the record.
  std::vector<uint64_t> offsets;
  for (const auto& [time, entry] : n.file.narrationIndex) offsets.push_back(entry.fileOffset);
  // Validate throws for a position that is not a packet boundary. The entry at 3.5 lies at the end
  // of the stream, so the end has to count as a boundary too.
  EXPECT_NO_THROW(NarrationStream::Validate(n.file.narration.recording, offsets));
  EXPECT_EQ(Bytes(copy.narration.recording), Bytes(n.file.narration.recording));
  StateSync::WorldState replayed;
  // ApplyBody takes the body without its 12-byte header, which Split has already removed.
  // Replaying both packets into one state shows that slot 2 and slot 0 do not overwrite each
  // other.
  NarrationStream::ApplyBody(&replayed, packets[1].second.data(), packets[1].second.size());
  NarrationStream::ApplyBody(&replayed, packets[2].second.data(), packets[2].second.size());
  EXPECT_EQ(UrlOf(replayed, 2), "slot-2-url");
  EXPECT_EQ(UrlOf(replayed, 0), "https://x/a.glb");

  // A URL of the same length changes no length and no offset.
  AvatarNarration same;
  // Ten characters replace ten. The result flag is left out here, as the argument is optional.
  NarrationFileWriter::ChangeSceneAvatar(same.file, "abcdefghij", 3);
  EXPECT_EQ(same.file.narration.recording.GetSize(), before.size());
  EXPECT_EQ(same.file.narrationIndex.at(2.0).fileOffset, p01 + n.p2.size());
}

TEST(NarrationRewrite, APresentationsNarrationsAreAllChangedOrNoneIs) {
  AvatarNarration a, b;
  PresentationFile presentation;
  for (AvatarNarration* n : {&a, &b}) {
    PresentationFile::Narration item;
    item.narrationRecording = n->file.narration.recording;
    item.narrationIndex = n->file.narrationIndex;
    presentation.narrations.push_back(item);
  }
  bool changed = false;
  // The narrations of one presentation are edited as a unit, and a single flag reports on all of
  // them.
  NarrationFileWriter::ChangeNarrationAvatar(presentation, "https://y/b.glb", 4, &changed);
  ASSERT_TRUE(changed);
  for (const auto& item : presentation.narrations)
    EXPECT_EQ(Split(item.narrationRecording)[2].second.substr(0, 12 + 15),
              AvatarURL(0, "https://y/b.glb"));
  // A second item with an unknown state: the first keeps its stream too.
  presentation.narrations[1].narrationRecording = Memory(Packet(0.0, Id(9999) + Raw(int32_t(1))));
  const std::string first = Bytes(presentation.narrations[0].narrationRecording);
  // The flag is still true from the call above, so the check below also proves that a refused call
  // clears it.
  NarrationFileWriter::ChangeNarrationAvatar(presentation, "https://z", 1, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Bytes(presentation.narrations[0].narrationRecording), first);
}

TEST(NarrationRewrite, SwappingTheProjectKeepsTheNamesItDidNotReplace) {
  NarrationFile file;
  // A and B are opened in the stream and C is not. Both opened names give way to a single D at the
  // front, while C stays because the swap did not touch it.
  file.projectNames = {"A", "B", "C"};
  file.narration.recording = Memory(
      Packet(0.0, Opened("A")) + Packet(1.0, Skybox(2) + Opened("B")) + Packet(2.0, Opened("A")));
  NarrationFile::NarrationIndexEntry entry;
  // The entry points at the second packet. Names of one character replace each other throughout,
  // so the first packet keeps its 12 + 4 + 4 + 1 = 21 bytes and the offset holds.
  entry.fileOffset = Packet(0.0, Opened("A")).size();
  file.narrationIndex[0.5] = entry;
  ASSERT_TRUE(NarrationFileWriter::SwapProjectReference(file, "D"));
  EXPECT_EQ(file.projectNames, (std::vector<std::string>{"D", "C"}));
  EXPECT_EQ(NarrationFileWriter::GetNarrationProjects(file.narration.recording),
            (std::set<std::string>{"D"}));
  std::string section;
  // The entry was stored with a default state, so finding D in section 0 shows that the swap fills
  // in the states of the index and not just the stream.
  file.narrationIndex.at(0.5).state.GetSection(0, section);
  EXPECT_EQ(section, "D");
  EXPECT_EQ(file.narrationIndex.at(0.5).fileOffset,
            entry.fileOffset + 0u);  // "A" to "D": same size
}

// In the first stream the opening packet is valid and could be rewritten, and the second is not.
// Comparing all the bytes afterwards therefore catches an edit applied halfway. The third stream
// keeps the 12-byte header and two bytes of a nine-byte body.
TEST(NarrationRewrite, AStreamThatCannotBeWalkedIsRefusedAndLeftAsItWas) {
  // An unknown identifier, a string past its packet, a cut packet and no
  // recording at all.
  for (const std::string& bytes :
       {Packet(0.0, Opened("A")) + Packet(1.0, Id(9999) + Raw(int32_t(0))),
        Packet(0.0, Id(T::OpenedProject) + Raw(int32_t(50)) + "ab"),
        Packet(0.0, Opened("A")).substr(0, 14)}) {
    NarrationFile file;
    file.projectNames = {"A"};
    file.narration.recording = Memory(bytes);
    EXPECT_FALSE(NarrationFileWriter::SwapProjectReference(file, "D"));
    EXPECT_EQ(Bytes(file.narration.recording), bytes);
    EXPECT_EQ(file.projectNames, std::vector<std::string>{"A"});
    // Starts as true so that the check below can pass only if the call itself writes false.
    bool changed = true;
    NarrationFileWriter::ChangeSceneAvatar(file, "u", 1, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Bytes(file.narration.recording), bytes);
    // The edits report a damaged stream by their result, but the query throws: an empty set would
    // look the same as a narration without projects.
    EXPECT_THROW(NarrationFileWriter::GetNarrationProjects(file.narration.recording),
                 std::runtime_error);
  }
  NarrationFile none;
  // A default-constructed handle stands for a narration that has no recording. The swap has to
  // answer false rather than read through it.
  none.narration.recording = SB::FileHandle();
  EXPECT_FALSE(NarrationFileWriter::SwapProjectReference(none, "D"));
}

TEST(NarrationQueries, LabelsFilesMeshesAndProjectsOfAStream) {
  SB::Records::PlacedLabelInfo label;
  label.text = "nucleus";
  SB::Records::PlacedLabelInfo other;
  other.text = "axon";
  SB::Records::PlacedLeaderLabelInfo leader;
  leader.text = "nucleus";
  // The picture has no content. Its serialised form still follows the name in the record, so the
  // walk has to step over it to reach the records after it.
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  const std::string stream =
      Packet(0.0, Opened("brain.vlp") + Id(T::Labels) +
                      Ser(std::vector<SB::Records::PlacedLabelInfo>{label, other})) +
      Packet(1.0, Id(T::LeaderLabels) +
                      Ser(std::vector<SB::Records::PlacedLeaderLabelInfo>{leader}) +
                      Id(T::SupplementalImage) + Str("slide1.png") + Ser(image)) +
      Packet(2.0, Id(T::ProjectMeshes) + Str("a") + Id(T::ProjectMeshes) + Str("b") +
                      Id(T::MeshOpacities) + Str("a") + Raw(0.25f) + Opened("other.vlp")) +
      Packet(3.0, Id(T::MeshOpacities) + Str("a") + Raw(0.75f) + Id(T::SupplementalImage) +
                      Str("slide2.png") + Ser(image));
  const SB::FileHandle handle = Memory(stream);
  // "nucleus" is both a plain label and a leader label. The two kinds are merged, listed once and
  // sorted, so "axon" comes first although it was placed second.
  EXPECT_EQ(NarrationFileWriter::GetNarrationLabels(handle),
            (std::vector<std::string>{"axon", "nucleus"}));
  EXPECT_EQ(NarrationFileWriter::GetNarrationFiles(handle),
            (std::set<std::string>{"slide1.png", "slide2.png"}));
  EXPECT_EQ(NarrationFileWriter::GetNarrationProjects(handle),
            (std::set<std::string>{"brain.vlp", "other.vlp"}));
  // The stream is folded into one state, so later records win: the opacity of "a" goes from 0.25
  // to 0.75. Mesh "b" has no opacity record and gets no entry, not a default one.
  const StateSync::WorldState meshes = NarrationFileWriter::GetMeshNamesAndOpacities(handle);
  std::vector<std::string> names;
  std::map<std::string, float> opacities;
  meshes.GetSection(32, names);
  meshes.GetSection(33, opacities);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(opacities, (std::map<std::string, float>{{"a", 0.75f}}));
  std::string opened;
  meshes.GetSection(0, opened);
  EXPECT_NE(opened, "other.vlp");  // only the mesh sections are taken
  EXPECT_TRUE(NarrationFileWriter::GetNarrationLabels(Memory(Packet(0.0, Skybox(1)))).empty());
}

// ---------------------------------------------------------------------------
// The player's edits of library narrations

class NarrationEditing : public ::testing::Test {
 protected:
  // The library is loaded before the player gets its address, so the player starts with a filled
  // library.
  void SetUp() override {
    library.ReloadLibrary();
    player.SetNarrationLibrary(&library);
  }
  // Writes a narration and makes the library aware of it. The stored library list is deleted
  // before the reload, so the reload cannot rely on a list that predates the new file.
  void Store(const std::string& name, const NarrationFile& file) {
    NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
    SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
    library.ReloadLibrary();
  }
  // Reads straight from the file, without the player or its library, so a check sees what was
  // stored and not something held in memory.
  NarrationFile Load(const std::string& name) {
    return NarrationFileWriter::ReadFile("narration/" + name + ".vln", SB::Location::ProgramData);
  }
  // Gives the raw file bytes, for tests that demand an untouched file. Parsing and comparing
  // fields would overlook a rewrite that kept the same values.
  std::string Disk(const std::string& name) {
    return VelmoraTest::ReadFileBytes(
        SB::FileSystem::GetAbsolutePath("narration/" + name + ".vln", SB::Location::ProgramData)
            .string());
  }
  // A mono 16-bit WAV of a sine tone made by sox.
  std::string Tone(const std::string& name, double seconds, int hz = 440) {
    const std::string path = (dir.Path() / name).string();
    const auto result =
        VelmoraTest::RunCommand("sox -n -r 12000 -c 1 -b 16 " + path + " synth " +
                                std::to_string(seconds) + " sine " + std::to_string(hz) + " 2>&1");
    // EXPECT is used because a fatal ASSERT returns without a value, which does not compile in a
    // function that returns a string. Error text is redirected into the output so that it appears
    // in the failure message.
    EXPECT_EQ(result.status, 0) << result.output;
    return path;
  }
  double SoxSeconds(const std::string& path) {
    const auto result = VelmoraTest::RunCommand("soxi -D " + path + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    // atof gives 0 for text that is not a number, so a failed soxi call also fails the duration
    // check in the calling test.
    return std::atof(result.output.c_str());
  }
  // One packet a second from 0 to `seconds`, the skybox set to the second.
  NarrationFile Seconds(int seconds, uint16_t version = 5) {
    NarrationFile file;
    file.header.formatVersion = version;
    file.narration.narrationDurationSeconds = seconds;
    std::string bytes;
    for (int t = 0; t <= seconds; ++t) bytes += Packet(double(t), Skybox(t));
    file.narration.recording = Memory(bytes);
    return file;
  }

  VelmoraTest::TempDir dir;
  // Declared before the player, which receives its address. Members are destroyed in reverse
  // order, so the library outlives the player.
  NarrationLibrary library;
  NarrationPlayer player;
};

TEST_F(NarrationEditing, EditConstantsStoresTheNarratorsNewColourAndNothingElse) {
  AvatarNarration n;
  Store("constants", n.file);
  const std::string before = Disk("constants");
  // Neither flag: the same file again.
  ASSERT_TRUE(player.EditConstants("constants", false, false, "", 0, 0));
  EXPECT_EQ(Disk("constants"), before);
  // Just the colour flag is set, so the empty URL and version 0 must not reach the file; the
  // packet below still holds the old URL and version 1.
  ASSERT_TRUE(player.EditConstants("constants", false, true, "", 0, 0x11223344));
  const NarrationFile read = Load("constants");
  const auto packets = Split(read.narration.recording);
  EXPECT_EQ(packets[2].second,
            AvatarURL(0, "0123456789") + AvatarVersion(0, 1) + Colour(0, 0x11223344));
  EXPECT_EQ(read.narrationIndex.at(2.0).state.GetRecordValue<int32_t>(O::UserColors), 0x11223344);
  // A colour takes four bytes whatever its value, so no packet changes size and the offsets stay
  // where they were.
  EXPECT_EQ(read.narrationIndex.at(2.0).fileOffset, n.file.narrationIndex.at(2.0).fileOffset);
  EXPECT_FALSE(player.EditConstants("absent", true, true, "u", 1, 1));
}

TEST_F(NarrationEditing, TheAudioTrackExportsAsWavFromVersionFourOnly) {
  const std::string tone = Tone("tone.wav", 1.0);
  for (uint16_t version : {3, 4}) {
    NarrationFile file = Seconds(2, version);
    // Both files are given the same sound, so the refusal for the first one depends on its format
    // version and not on the test leaving the track out.
    file.audioTrack = Memory(VelmoraTest::ReadFileBytes(tone));
    Store("export" + std::to_string(version), file);
  }
  const std::string out = (dir.Path() / "out").string();
  std::filesystem::create_directories(out);
  EXPECT_FALSE(player.ExportAudioTrack("export3", out));
  EXPECT_FALSE(std::filesystem::exists(out + "/export3.wav"));
  ASSERT_TRUE(player.ExportAudioTrack("export4", out));
  EXPECT_NEAR(SoxSeconds(out + "/export4.wav"), 1.0, 0.01);
  // The exported file equals the stored track byte for byte, so the export copies the sound and
  // does not encode it again.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(out + "/export4.wav"), VelmoraTest::ReadFileBytes(tone));
  EXPECT_FALSE(player.ExportAudioTrack("absent", out));
}

TEST_F(NarrationEditing, AudioLevelsComeFromTheNewAudioAndAreZeroPastItsEnd) {
  const std::string tone = Tone("levels.wav", 1.0);
  // The first packet lies inside the one-second tone and the second one well behind it. Slot 2
  // carries the same level as slot 0, to show that just the narrator's level is recalculated.
  SB::FileHandle stream =
      Memory(Packet(0.5, Level(0, 7) + Level(2, 7)) + Packet(3.0, Skybox(1) + Level(0, 7)));
  ASSERT_TRUE(player.RewriteAudioLevels(stream, tone));
  const auto packets = Split(stream);
  // late starts at -1 because 0 is the expected result; a zero start could hide a value that was
  // not read.
  int32_t first = 0, other = 0, late = -1;
  std::memcpy(&first, packets[0].second.data() + 8, 4);
  // The second record starts after the 12 bytes of the first, and its level lies another 8 bytes
  // in.
  std::memcpy(&other, packets[0].second.data() + 12 + 8, 4);
  // An eight-byte skybox record comes first here, so the level is at 8 + 8 = 16.
  std::memcpy(&late, packets[1].second.data() + 8 + 8, 4);
  // The tone's mean absolute sample, read from the file by numpy.
  const auto mean = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import wave,numpy,sys; w=wave.open(sys.argv[1]); "
      "a=numpy.frombuffer(w.readframes(w.getnframes()),dtype='<i2'); "
      "print(int(numpy.abs(a.astype(float)).mean()))\" " +
      tone + " 2>&1");
  ASSERT_EQ(mean.status, 0) << mean.output;
  const double expected = std::atof(mean.output.c_str());
  // Guards the comparison below: output that atof cannot read would give 0, and the tolerance,
  // being a fraction of the expected value, would shrink to nothing.
  ASSERT_GT(expected, 1000.0);
  // The reference averages the whole file while the level belongs to one moment. A steady sine
  // makes the two nearly equal, and 3 percent covers the partial waves at the edges.
  EXPECT_NEAR(first, expected, 0.03 * expected);
  EXPECT_EQ(other, 7);
  EXPECT_EQ(late, 0);
  // An audio file that cannot be read changes nothing.
  const std::string kept = Bytes(stream);
  EXPECT_FALSE(player.RewriteAudioLevels(stream, (dir.Path() / "missing.wav").string()));
  EXPECT_EQ(Bytes(stream), kept);
}

TEST_F(NarrationEditing, ReplacingTheAudioTrackStoresTheFileAndItsLevels) {
  NarrationFile file = Seconds(2, 4);
  file.narration.recording = Memory(Packet(0.0, Level(0, 3)) + Packet(2.0, Level(0, 3)));
  Store("redone", file);
  Store("old", Seconds(2, 3));
  const std::string tone = Tone("new.wav", 3.0);
  // The refused calls come before the successful one: an unknown name, a format below 4, and a
  // sound file that does not exist. The check on "old" proves that its track was left alone.
  EXPECT_FALSE(player.ReplaceAudioTrack("missing", tone));
  EXPECT_FALSE(player.ReplaceAudioTrack("old", tone));
  EXPECT_EQ(Bytes(Load("old").audioTrack), Bytes(Seconds(2, 3).audioTrack));
  EXPECT_FALSE(player.ReplaceAudioTrack("redone", (dir.Path() / "none.wav").string()));
  ASSERT_TRUE(player.ReplaceAudioTrack("redone", tone));
  const NarrationFile read = Load("redone");
  EXPECT_EQ(Bytes(read.audioTrack), VelmoraTest::ReadFileBytes(tone));
  for (const auto& [time, body] : Split(read.narration.recording)) {
    int32_t level = 0;
    std::memcpy(&level, body.data() + 8, 4);
    // A sine near full scale has a mean absolute sample of about 2/pi x 32767, roughly 20860, far
    // above the stored level of 3. The tone lasts 3 s, so the packet at 2 s still has sound under
    // it.
    EXPECT_GT(level, 10000) << time;
  }
}

TEST_F(NarrationEditing, TrimKeepsTheRangeWithTheEarlierPacketsAtZero) {
  NarrationFile file = Seconds(10);
  file.projectNames = {"brain.vlp"};
  file.preview = Memory("PREVIEW");
  const std::string tone = Tone("ten.wav", 10.0);
  file.audioTrack = Memory(VelmoraTest::ReadFileBytes(tone));
  const std::string all = Bytes(file.narration.recording);
  const size_t packet = Packet(0.0, Skybox(0)).size();
  for (double key : {-1.0, 3.0, 6.0}) {
    NarrationFile::NarrationIndexEntry entry;
    // The state at 3 s already includes that second's packet, so the entry points at the one after
    // it: (3 + 1) x 20 = byte 80. The entry before the recording points at the start.
    entry.fileOffset = key < 0 ? 0 : size_t(key + 1) * packet;
    file.narrationIndex[key] = entry;
  }
  Raster a(Raster::RGB8, glm::ivec3(2, 2, 1)), b(Raster::RGB8, glm::ivec3(2, 2, 1)),
      c(Raster::RGB8, glm::ivec3(2, 2, 1));
  // Each picture is filled with a single value, so its first byte tells later which thumbnail was
  // kept.
  std::memset(a.GetData(), 1, a.GetDataSize());
  std::memset(b.GetData(), 2, b.GetDataSize());
  std::memset(c.GetData(), 3, c.GetDataSize());
  file.seekThumbnails = {{0.5, c}, {1.2, a}, {1.5, b}, {4.0, c}, {5.8, c}, {8.0, c}};
  Store("long", file);

  // The scene at 2 s is the result of what came before it, so the packets of 0 and 1 s cannot be
  // dropped. They are moved to time 0 beside that of 2 s, and those after 5 s are removed.
  ASSERT_TRUE(player.TrimNarration("long", 2.0f, 5.0f));
  const NarrationFile read = Load("long");
  EXPECT_EQ(read.narration.narrationDurationSeconds, 3);
  EXPECT_EQ(read.projectNames, std::vector<std::string>{"brain.vlp"});
  EXPECT_EQ(Bytes(read.preview), "PREVIEW");
  const auto packets = Split(read.narration.recording);
  ASSERT_EQ(packets.size(), 6u);  // 0 .. 5 s
  const std::vector<double> times{0, 0, 0, 1, 2, 3};
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].first, times[i]) << i;
    EXPECT_EQ(packets[i].second, Skybox(int(i))) << i;
  }
  // The index entry of 3 s is at 1 s with its offset; 6 s and the
  // pre-recording entry are gone.
  ASSERT_EQ(read.narrationIndex.size(), 1u);
  EXPECT_EQ(read.narrationIndex.begin()->first, 1.0);
  // The time moves from 3 to 1 but the offset stays at 80, because the packets in front of it were
  // kept at full size and just their times were rewritten.
  EXPECT_EQ(read.narrationIndex.begin()->second.fileOffset, 4 * packet);
  // Thumbnails within a second of the range: 1.2 and 1.5 both map to 0 (the
  // first wins), 4 s to 2 s, 5.8 s to 3.8 s; 0.5 s and 8 s are too far out.
  ASSERT_EQ(read.seekThumbnails.size(), 3u);
  EXPECT_EQ(read.seekThumbnails.at(0.0).GetData()[0], 1);
  EXPECT_EQ(read.seekThumbnails.at(2.0).GetData()[0], 3);
  // The key is written as the same subtraction because its result may differ from the literal 3.8
  // in the last bit, and a map lookup needs the exact double.
  EXPECT_EQ(read.seekThumbnails.count(5.8 - 2.0), 1u);
  // The sound is the 3 s kept, and no temporary file stays behind.
  const std::string cut = (dir.Path() / "cut.wav").string();
  VelmoraTest::WriteFileBytes(cut, Bytes(read.audioTrack));
  EXPECT_NEAR(SoxSeconds(cut), 3.0, 0.05);
  EXPECT_FALSE(SB::FileSystem::IsFile("long.audio", SB::Location::UserMusic));
  EXPECT_FALSE(SB::FileSystem::IsFile("long.wav", SB::Location::UserMusic));
  (void)all;
}

// On a narration of 10 s, the range 12 to 15 is empty once its end is limited to 10. NaN compares
// false with everything, so a test for an end at or below the start would let it through; the
// range has to be shown to be positive.
TEST_F(NarrationEditing, ATrimThatCannotBeDoneStoresNothing) {
  Store("ten", Seconds(10));
  Store("three", Seconds(10, 3));
  const std::string before = Disk("ten");
  struct Case {
    const char* name;
    float start, end;
    const char* message;
  };
  const char* empty = "Narration must have positive duration. Not trimming.";
  for (const Case& c :
       {Case{"ten", 12.0f, 15.0f, empty}, Case{"ten", 2.0f, -1.0f, empty},
        Case{"ten", 5.0f, 5.0f, empty}, Case{"ten", NAN, NAN, empty},
        Case{"three", 1.0f, 2.0f, "Narration must be in new format to trim"},
        Case{"absent", 1.0f, 2.0f, "Narration could not be trimmed because it doesn't exist."}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.start));
    // A new sink for each case, so a message logged by an earlier case cannot satisfy this one.
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(player.TrimNarration(c.name, c.start, c.end));
    EXPECT_TRUE(sink.Contains(c.message)) << sink.Text();
  }
  EXPECT_EQ(Disk("ten"), before);
  // A start before 0 is taken as 0 and an end past the narration as its end.
  ASSERT_TRUE(player.TrimNarration("ten", -3.0f, 40.0f));
  // The limited range is the full 0 to 10 s, so all 11 packets remain.
  EXPECT_EQ(Split(Load("ten").narration.recording).size(), 11u);
  EXPECT_EQ(Load("ten").narration.narrationDurationSeconds, 10);
  // Not idle: refused.
  player.SetState(NarrationPlayer::NP_PAUSED);
  EXPECT_FALSE(player.TrimNarration("ten", 1.0f, 2.0f));
  player.SetState(NarrationPlayer::NP_IDLE);
}

TEST_F(NarrationEditing, CuttingAfterThePauseStoresWhatWasPlayed) {
  NarrationFile file;
  file.header.formatVersion = 5;
  std::string bytes;
  for (int i = 0; i <= 40; ++i) bytes += Packet(0.5 * i, Skybox(i));  // 0 .. 20 s
  file.narration.recording = Memory(bytes);
  file.narration.narrationDurationSeconds = 20;
  Store("cut", file);
  EXPECT_FALSE(player.TrimRemaining());  // not paused
  ASSERT_TRUE(player.Play("cut"));
  for (int i = 0; i < 127; ++i) player.Update(0.1f);
  // The 127 float steps of 0.1 add up with rounding error, hence a tolerance and not an exact
  // comparison.
  ASSERT_NEAR(player.GetElapsedSeconds(), 12.7, 1e-3);
  ASSERT_TRUE(player.PausePlaying());
  ASSERT_TRUE(player.TrimRemaining());
  EXPECT_EQ(player.GetState(), NarrationPlayer::NP_IDLE);
  const NarrationFile read = Load("cut");
  // 12.7 s played are stored as 12 whole seconds, while the packets are kept up to the real pause,
  // so the last one at 12.5 s lies beyond the stored duration.
  EXPECT_EQ(read.narration.narrationDurationSeconds, 12);
  const auto packets = Split(read.narration.recording);
  ASSERT_EQ(packets.size(), 26u);  // 0, 0.5, ... 12.5
  EXPECT_EQ(packets.back().first, 12.5);
}

// A voice record has 4 + 4 + 8 + 4 = 20 bytes in front of its samples, so this one is 28 bytes
// long. The re-dub test tells old voice from new by that size.
std::string OldVoice(double time) {
  return Id(T::UserAudioBuffer) + Slot(0) + Raw(time) + Raw(int32_t(8)) + std::string(8, 'v');
}

TEST_F(NarrationEditing, AReDubStoppedHalfwayKeepsTheWholeNarrationWithTheNewVoice) {
  // Every half second a packet of the scene, and after each one a packet of
  // the old voice alone; an index entry every 2 s.
  NarrationFile file;
  file.header.formatVersion = 5;
  std::string bytes;
  for (int i = 0; i <= 40; ++i) {
    const double t = 0.5 * i;
    if (i % 4 == 0) {
      NarrationFile::NarrationIndexEntry entry;
      // Taken before the two packets are appended, so the entry points at the scene packet of its
      // own time and not at the voice behind it.
      entry.fileOffset = bytes.size();
      file.narrationIndex[t] = entry;
    }
    bytes += Packet(t, Skybox(i)) + Packet(t, OldVoice(t));
  }
  file.narration.recording = Memory(bytes);
  file.narration.narrationDurationSeconds = 20;
  Store("dub", file);
  ASSERT_TRUE(player.Play("dub"));
  for (int i = 0; i < 41; ++i) player.Update(0.1f);  // to 4.1 s
  // Switched on at 4.1 s, after the packets of 4.0 s were played, so the first old voice to be
  // replaced is the one at 4.5 s.
  player.SetIsRedubbingAudio(true);
  // The buffer size is in bytes and a sample has two, hence the division. The constant 1234 marks
  // the new voice.
  std::vector<int16_t> voice(NarrationPlayer::kRedubBufferBytes / 2, 1234);
  for (int i = 0; i < 60; ++i) {  // to 10.1 s, a new chunk every frame
    player.UpdateAudioBuffer(voice.data(), NarrationPlayer::kRedubBufferBytes, 0.1 * i);
    player.Update(0.1f);
  }
  EXPECT_FALSE(player.Seek(2.0));  // no jumps while re-dubbing
  // Stopping in the middle stores the result. The part after 10.1 s was not played, and its scene
  // and old voice still have to be in the file.
  ASSERT_TRUE(player.StopPlaying());
  EXPECT_FALSE(player.GetIsRedubbingAudio());

  bool read = false;
  const NarrationFile stored = player.ReadNarrationFile("dub", &read);
  ASSERT_TRUE(read);  // its index positions are packet starts
  std::vector<int> skyboxes;
  int oldVoices = 0, newVoices = 0;
  double last = -1.0;
  // Packets are sorted by body size: 8 bytes for a skybox, 20 + 2708 = 2728 for a new chunk, and
  // whatever is left must be the old voice. Times may repeat but must not go back.
  for (const auto& [time, body] : Split(stored.narration.recording)) {
    EXPECT_GE(time, last);
    last = time;
    if (body.size() == 8 && body.substr(0, 4) == Id(T::SkyboxID)) {
      int32_t id = 0;
      std::memcpy(&id, body.data() + 4, 4);
      skyboxes.push_back(id);
    } else if (body.size() == 2728) {
      EXPECT_EQ(body.substr(0, 8), Id(T::UserAudioBuffer) + Slot(0));
      int16_t sample = 0;
      // Skips the 20 bytes in front of the samples and reads the sample 100 bytes further on, well
      // inside the chunk.
      std::memcpy(&sample, body.data() + 20 + 100, 2);
      EXPECT_EQ(sample, 1234);
      ++newVoices;
    } else {
      EXPECT_EQ(body, OldVoice(time));
      EXPECT_TRUE(time <= 4.0 || time > 10.0) << time;
      ++oldVoices;
    }
  }
  // Every scene packet of the whole narration, in order.
  ASSERT_EQ(skyboxes.size(), 41u);
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(skyboxes[size_t(i)], i);
  EXPECT_GT(newVoices, 0);
  // From 4.5 to 10 s in half seconds there are 12 old chunks, so 29 of the 41 remain.
  EXPECT_EQ(oldVoices, 41 - 12);  // 4.5 s .. 10 s re-dubbed
  // The index entries still stand on their scene packets.
  for (const auto& [time, entry] : stored.narrationIndex) {
    const std::string all = Bytes(stored.narration.recording);
    double stamp = 0;
    // New chunks have a different size from the old ones, so offsets behind 4.1 s had to be
    // recalculated. Reading the time and the identifier at each offset proves that it still hits
    // its own scene packet.
    std::memcpy(&stamp, all.data() + entry.fileOffset, 8);
    EXPECT_EQ(stamp, time);
    EXPECT_EQ(all.substr(entry.fileOffset + 12, 4), Id(T::SkyboxID)) << time;
  }
}

// ---------------------------------------------------------------------------
// Learning modules from a presentation's narrations

std::string Labels(const std::vector<std::string>& texts, float x) {
  std::vector<SB::Records::PlacedLabelInfo> list;
  for (const std::string& text : texts) {
    SB::Records::PlacedLabelInfo label;
    label.text = text;
    // x tells which narration placed the label, and y counts up from 0 because the list is
    // measured before the label is added.
    label.position = glm::vec3(x, float(list.size()), 0.0f);
    list.push_back(label);
  }
  return Id(T::Labels) + Ser(list);
}

PresentationFile::Narration Item(const std::string& body) {
  PresentationFile::Narration item;
  item.narrationFormatVersion = 5;
  item.narrationRecording = Memory(Packet(0.0, body));
  return item;
}

// Twelve placements give ten distinct texts, l0 to l9, because l0 occurs three times. The fraction
// is taken from the ten.
TEST(NarrationModules, ALabelModuleOffersAFractionOfTheDistinctLabelsInOrder) {
  PresentationFile presentation;
  presentation.header.title = "Cells";
  SB::Records::PlacedLeaderLabelInfo leader;
  leader.text = "l9";
  leader.position = glm::vec3(9, 9, 9);
  leader.secondPosition = glm::vec3(1, 2, 3);
  SB::Records::PlacedLeaderLabelInfo again;
  again.text = "l0";  // also a plain label: offered once
  presentation.narrations = {
      Item(Opened("first.vlp") + Labels({"l0", "l1", "l2", "l3", "l4"}, 1.0f)),
      Item(Opened("last.vlp") + Labels({"l5", "l6", "l7", "l8", "l0"}, 2.0f) + Id(T::LeaderLabels) +
           Ser(std::vector<SB::Records::PlacedLeaderLabelInfo>{leader, again}))};
  // A quarter of 10 is 2.5 and gives 3. 0.2f is slightly more than a fifth and must still give 2.
  // Fractions outside 0 to 1 are limited to all labels or none.
  EXPECT_EQ(NarrationFileWriter::GetLabelCount(10, 0.25f), 3u);
  EXPECT_EQ(NarrationFileWriter::GetLabelCount(10, 0.2f), 2u);
  EXPECT_EQ(NarrationFileWriter::GetLabelCount(10, 1.5f), 10u);
  EXPECT_EQ(NarrationFileWriter::GetLabelCount(10, -1.0f), 0u);
  std::set<std::vector<std::string>> seen;
  for (int run = 0; run < 20; ++run) {
    const LearningModule module =
        NarrationFileWriter::CreateLabelModuleFromVLP(presentation, 0.25f);
    EXPECT_EQ(module.GetName(), "Cells");
    ASSERT_EQ(module.GetExercises().size(), 1u);
    const auto* exercise =
        dynamic_cast<const LabelDraggingExercise*>(module.GetExercises()[0].exercise.get());
    ASSERT_NE(exercise, nullptr);
    // The presentation opens two projects, and the exercise takes the one opened last.
    EXPECT_EQ(exercise->GetProjectName(), "last.vlp");
    const auto texts = exercise->GetLabelTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end())) << texts[0] << texts[1] << texts[2];
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i) {
      const glm::vec3 at = exercise->GetLabelPositions()[i];
      if (texts[i] == "l9") {
        EXPECT_EQ(at, glm::vec3(9, 9, 9));
        EXPECT_EQ(exercise->GetSecondLabelPositions()[i], glm::vec3(1, 2, 3));
      } else {
        // The first placement: l0 .. l4 by the first narration.
        EXPECT_EQ(at.x, texts[i] < "l5" ? 1.0f : 2.0f) << texts[i];
        // A plain label has no second point, so its own position is repeated there.
        EXPECT_EQ(exercise->GetSecondLabelPositions()[i], at);
      }
      EXPECT_EQ(exercise->GetLabelPositionSizes()[i], 0.0f);
    }
    seen.insert(texts);
  }
  // There are 120 ways to choose 3 labels out of 10, so twenty runs that all agree by chance are
  // practically impossible if the choice is even.
  EXPECT_GT(seen.size(), 1u);  // a random choice each time

  // Appended, the module plays last.
  using K = PresentationFile::PresentationItemType;
  presentation.presentationOrder = {K::NarrationItem, K::NarrationItem};
  NarrationFileWriter::CreateLabelModuleFromVLPAndAppend(presentation, 0.2f);
  EXPECT_EQ(presentation.presentationOrder,
            (std::vector<K>{K::NarrationItem, K::NarrationItem, K::LearningModuleItem}));
  ASSERT_EQ(presentation.learningModules.size(), 1u);
  // No narrations: no labels and no project.
  const LearningModule empty =
      NarrationFileWriter::CreateLabelModuleFromVLP(PresentationFile(), 1.0f);
  // An empty presentation still yields a module with one exercise, so callers can look at the
  // first exercise without checking the count.
  const auto* none =
      dynamic_cast<const LabelDraggingExercise*>(empty.GetExercises()[0].exercise.get());
  EXPECT_TRUE(none->GetLabelTexts().empty());
  EXPECT_EQ(none->GetProjectName(), "");
  // A stream that cannot be replayed builds nothing.
  PresentationFile damaged;
  damaged.narrations = {Item(Id(9999))};
  EXPECT_THROW(NarrationFileWriter::CreateLabelModuleFromVLP(damaged, 1.0f), std::runtime_error);
}

TEST(NarrationModules, SceneExercisesGetTheMeshesWithTheEarlierNarrationsOpacity) {
  PresentationFile presentation;
  auto mesh = [](const std::string& name) { return Id(T::ProjectMeshes) + Str(name); };
  auto opacity = [](const std::string& name, float value) {
    return Id(T::MeshOpacities) + Str(name) + Raw(value);
  };
  presentation.narrations = {Item(mesh("b") + mesh("a") + opacity("a", 0.3f)),
                             Item(mesh("c") + opacity("a", 0.9f) + opacity("c", 0.5f))};
  LearningModule module("m");
  // The test keeps its own shared pointers, so it can read what the copying did to an exercise
  // after handing it to the module.
  auto labels = std::make_shared<LabelDraggingExercise>();
  auto prompt = std::make_shared<PromptExercise>("why?");
  module.AddExercise(LearningModule::ExerciseInfo(labels));
  module.AddExercise(LearningModule::ExerciseInfo(prompt));
  const LearningModule copy = NarrationFileWriter::CopyVLPMeshesToVLA(presentation, module);
  std::vector<std::string> names;
  std::map<std::string, float> opacities;
  labels->GetWorldStatePlus().state.GetSection(32, names);
  labels->GetWorldStatePlus().state.GetSection(33, opacities);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // Both narrations set "a", and the earlier 0.3 wins over 0.9. Between narrations the first value
  // counts, whereas within a single stream the last one does. "b" was given no opacity and gets no
  // entry.
  EXPECT_EQ(opacities, (std::map<std::string, float>{{"a", 0.3f}, {"c", 0.5f}}));
  // The returned module points to the same exercise objects, so the meshes also appear in the
  // module that was passed in.
  EXPECT_EQ(copy.GetExercises()[0].exercise.get(), labels.get());
}

TEST(NarrationModules, AModuleFileRoundTripsAtAPathAsGiven) {
  VelmoraTest::TempDir dir;
  LearningModule module("written");
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<PromptExercise>("why?")));
  const std::string path = (dir.Path() / "m.vla").string();
  // The path is absolute and lies in the test's own directory; reading it back by the same string
  // shows that no library folder is put in front of it.
  NarrationFileWriter::WriteVLAWorkingDir(module, path);
  const LearningModule read = NarrationFileWriter::ReadVLAWorkingDir(path);
  EXPECT_EQ(read.GetName(), "written");
  ASSERT_EQ(read.GetExercises().size(), 1u);
  EXPECT_EQ(read.GetExercises()[0].type, IExercise::PromptExercise);
  EXPECT_THROW(NarrationFileWriter::ReadVLAWorkingDir((dir.Path() / "none.vla").string()),
               std::runtime_error);
}

// ---------------------------------------------------------------------------
// Conversion of an old narration

std::string Voice(int32_t slot, double time, int16_t amplitude) {
  std::string samples(2708, '\0');
  for (size_t i = 0; i < 1354; ++i) {
    const int16_t v =
        static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * double(i) / 12000.0));
    std::memcpy(&samples[2 * i], &v, 2);
  }
  return Id(T::UserAudioBuffer) + Slot(slot) + Raw(time) + Raw(int32_t(samples.size())) + samples;
}

TEST_F(NarrationEditing, ConvertingAVersionOneNarrationMovesTheVoiceIntoAWavTrack) {
  NarrationFile file;
  file.header.formatVersion = 1;
  file.header.minBuildNumber = 12;
  file.projectNames = {"brain.vlp"};
  file.narration.narrationDurationSeconds = 10;
  std::string bytes;
  // Each half second brings a scene packet and a voice packet. Packets holding just the narrator's
  // voice are expected to disappear, while a mixed packet loses its voice record and keeps the
  // rest.
  for (int i = 0; i <= 20; ++i) {
    const double t = 0.5 * i;
    bytes += Packet(t, Skybox(i));
    if (i == 6)
      bytes += Packet(t, Voice(0, t, 8000) + Skybox(100));  // mixed: the skybox stays
    else if (i == 8)
      bytes += Packet(t, Voice(2, t, 8000));  // another user's voice stays
    else
      bytes += Packet(t, Voice(0, t, 8000));
  }
  file.narration.recording = Memory(bytes);
  Store("old", file);
  Store("current", Seconds(2));
  EXPECT_FALSE(player.ConvertNarrationToNewFormat("current"));  // already format 5
  EXPECT_FALSE(player.ConvertNarrationToNewFormat("absent"));
  ASSERT_TRUE(player.ConvertNarrationToNewFormat("old"));
  EXPECT_TRUE(player.GetIsConverting());
  int frames = 0;
  // The conversion advances inside Update, one piece per frame. The limit of 100 makes a
  // conversion that does not finish fail the test instead of hanging it.
  while (player.GetIsConverting() && frames < 100) {
    player.Update(0.016f);
    ++frames;
  }
  EXPECT_FALSE(player.GetIsConverting());
  EXPECT_EQ(player.GetState(), NarrationPlayer::NP_IDLE);
  // Ten seconds at one per frame leave room for two more frames to start and finish. The 0.016 s
  // passed to Update does not set the pace.
  EXPECT_LE(frames, 12);  // one narration second per frame

  bool read = false;
  const NarrationFile converted = player.ReadNarrationFile("old", &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(converted.header.formatVersion, 5);
  EXPECT_EQ(converted.header.minBuildNumber, 12u);
  EXPECT_EQ(converted.projectNames, std::vector<std::string>{"brain.vlp"});
  EXPECT_EQ(converted.narration.narrationDurationSeconds, 10);
  std::vector<int> skyboxes;
  int otherVoices = 0;
  for (const auto& [time, body] : Split(converted.narration.recording)) {
    EXPECT_NE(body.substr(0, 8), Id(T::UserAudioBuffer) + Slot(0)) << time;
    if (body.substr(0, 4) == Id(T::SkyboxID)) {
      int32_t id = 0;
      std::memcpy(&id, body.data() + 4, 4);
      skyboxes.push_back(id);
    } else {
      EXPECT_EQ(body, Voice(2, 4.0, 8000));
      ++otherVoices;
    }
  }
  std::vector<int> expected;
  for (int i = 0; i <= 20; ++i) {
    expected.push_back(i);
    // The skybox 100 of the mixed packet comes right behind the scene packet of the same time, 3
    // s.
    if (i == 6) expected.push_back(100);
  }
  EXPECT_EQ(skyboxes, expected);
  EXPECT_EQ(otherVoices, 1);
  // Index entries every third step: 2.1, 5.1, 8.1 s.
  std::vector<double> keys;
  for (const auto& [key, entry] : converted.narrationIndex) keys.push_back(key);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_NEAR(keys[0], 2.1, 1e-9);
  EXPECT_NEAR(keys[1], 5.1, 1e-9);
  EXPECT_NEAR(keys[2], 8.1, 1e-9);
  // The narrator's 20 chunks (one went with the mixed packet, one was
  // another user's: 19 + 1) are a WAV track of 20 x 1354 samples at 12 kHz.
  ASSERT_GT(converted.audioTrack.GetSize(), 44u);
  EXPECT_EQ(Bytes(converted.audioTrack).substr(0, 4), "RIFF");
  const std::string wav = (dir.Path() / "voice.wav").string();
  VelmoraTest::WriteFileBytes(wav, Bytes(converted.audioTrack));
  // 20 x 1354 / 12000 is about 2.26 s. The chunks were half a second apart, so this length means
  // that they are joined end to end, without silence for the gaps.
  EXPECT_NEAR(SoxSeconds(wav), 20 * 1354 / 12000.0, 0.1);
  EXPECT_FALSE(SB::FileSystem::IsFile("old.wav", SB::Location::UserMusic));
}

TEST_F(NarrationEditing, ATemporaryFileStillBeingWrittenIsRemovedOnALaterFrame) {
  NarrationFile file = Seconds(4);
  file.audioTrack = Memory(VelmoraTest::ReadFileBytes(Tone("held.wav", 4.0)));
  Store("held", file);
  // Another writer holds the trim's copy of the sound open.
  const std::string audio =
      SB::FileSystem::GetAbsolutePath("held.audio", SB::Location::UserMusic).string();
  std::filesystem::create_directories(std::filesystem::path(audio).parent_path());
  // Opened under the name the trim uses for its temporary sound and kept open, so the trim cannot
  // clear the file away at once.
  FILE* writer = std::fopen(audio.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(player.TrimNarration("held", 1.0f, 3.0f));  // returns without waiting for it
  EXPECT_EQ(player.GetPendingTemporaryFileCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(audio));
  // Each Update tries the pending files again. While the writer has the file open the count stays
  // at 1, and the first frame after fclose removes the file and its entry.
  player.Update(0.016f);
  EXPECT_EQ(player.GetPendingTemporaryFileCount(), 1u);  // still held
  std::fclose(writer);
  player.Update(0.016f);
  EXPECT_EQ(player.GetPendingTemporaryFileCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(audio));
  // The narration was stored although the temporary file was still waiting: 3 - 1 = 2 s.
  EXPECT_EQ(Load("held").narration.narrationDurationSeconds, 2);
}

}  // namespace narration_editing_test
