// The presentation audio export: the narrator's voice states of narration
// recordings (as a presentation stores them) become one 12000 Hz WAV file,
// every other state is read by its processor, and the file is checked with
// sox's soxi.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Audio/WaveWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const bool kExportTestHome = VelmoraTest::RegisterPrivateHome();

template <class T>
void Put(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A "UserAudioBuffer" state: slot, timestamp, byte count and samples.
std::string AudioState(int32_t slot, int32_t count, int16_t fill) {
  std::string state;
  Put<int32_t>(state, 400);
  Put<int32_t>(state, slot);
  Put<double>(state, 1.5);
  Put<int32_t>(state, count);
  for (int32_t i = 0; i < count / 2; ++i) Put<int16_t>(state, fill);
  return state;
}

// "ShouldClearWhiteboard": one bool.
std::string WhiteboardState() {
  std::string state;
  Put<int32_t>(state, 219);
  Put<uint8_t>(state, 1);
  return state;
}

// A recording of packets, each a record of time, length and bytes.
class Recording {
 public:
  explicit Recording(const std::vector<std::string>& packets) {
    for (const std::string& packet : packets) {
      Put<double>(m_bytes, 0.25);
      Put<uint32_t>(m_bytes, static_cast<uint32_t>(packet.size()));
      m_bytes += packet;
    }
  }
  SB::FileHandle Handle() const {
    return SB::FileHandle(new SB::MemoryFileNoCopy(m_bytes.data(), m_bytes.size()), "recording");
  }

 private:
  std::string m_bytes;
};

fs::path Exported(const std::string& title) {
  return fs::path(
      SB::FileSystem::GetAbsolutePath("whisperInput/" + title + ".wav", SB::Location::LocalAppData)
          .string());
}

class PresentationAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kExportTestHome);
    fs::create_directories(Exported("x").parent_path());
    SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return SB::Platform::MessageBoxResult::Cancel;
    });
  }
  void TearDown() override { SB::Platform::SetMessageBoxResponder({}); }
  static std::string Soxi(const fs::path& file, const char* option) {
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("soxi " + std::string(option) + " '" + file.string() + "'");
    EXPECT_EQ(result.status, 0) << file;
    return result.output;
  }
  std::vector<std::string> boxes;
};

TEST_F(PresentationAudio, OnlyTheNarratorsVoiceIsExportedInOrder) {
  const Recording first({AudioState(0, 2708, 100) + AudioState(2, 2708, 200) + WhiteboardState(),
                         AudioState(0, 2708, 300)});
  // A second narration: a short chunk, one too long for a chunk (refused, the
  // walk goes on), and an identifier no processor knows at the end.
  std::string tail;
  Put<int32_t>(tail, 9999);
  const Recording second(
      {AudioState(0, 100, 400) + AudioState(0, 3000, 500) + AudioState(0, 2708, 600) + tail});
  WaveWriter writer;
  ASSERT_TRUE(writer.WritePresentationAudio("Intro", {first.Handle(), second.Handle()}));
  const fs::path file = Exported("Intro");
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(Soxi(file, "-r"), "12000\n");
  EXPECT_EQ(Soxi(file, "-c"), "1\n");
  // One chunk of 1354 samples per accepted narrator state: 100, 300, 400, 600.
  EXPECT_EQ(Soxi(file, "-s"), std::to_string(4 * 1354) + "\n");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Unknown state processor type"), std::string::npos);
  // The samples, in order, with a short chunk padded by silence.
  const std::string bytes = VelmoraTest::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 44u + 4 * 2708u);
  auto sample = [&](size_t chunk, size_t index) {
    int16_t value = 0;
    std::memcpy(&value, bytes.data() + 44 + chunk * 2708 + index * 2, 2);
    return value;
  };
  EXPECT_EQ(sample(0, 0), 100);
  EXPECT_EQ(sample(1, 1353), 300);
  EXPECT_EQ(sample(2, 49), 400);
  EXPECT_EQ(sample(2, 50), 0);
  EXPECT_EQ(sample(3, 0), 600);
}

TEST_F(PresentationAudio, NoNarratorAudioOrABadTitleExportsNothing) {
  const Recording others({AudioState(3, 2708, 7) + WhiteboardState()});
  WaveWriter writer;
  EXPECT_FALSE(writer.WritePresentationAudio("Others", {others.Handle()}));
  EXPECT_FALSE(fs::exists(Exported("Others")));
  const Recording narrator({AudioState(0, 2708, 7)});
  for (const std::string title : {"", "..", "../escape", "a/b", "a\\\\b", "line\nbreak", "tab\t"}) {
    SCOPED_TRACE(title);
    EXPECT_FALSE(WaveWriter::IsPlainTitle(title));
    EXPECT_FALSE(writer.WritePresentationAudio(title, {narrator.Handle()}));
  }
  EXPECT_FALSE(fs::exists(Exported("").parent_path().parent_path() / "escape.wav"));
  EXPECT_TRUE(WaveWriter::IsPlainTitle("Cell division, part 2"));
}

// A file that would pass for the whole narration is never written.
TEST_F(PresentationAudio, ADamagedRecordingExportsNothing) {
  std::string cut = AudioState(0, 2708, 9);
  const Recording whole({cut});
  std::string damaged;
  Put<double>(damaged, 0.0);
  Put<uint32_t>(damaged, 100000);  // longer than what follows
  damaged += "xx";
  SB::FileHandle broken(new SB::MemoryFileNoCopy(damaged.data(), damaged.size()), "broken");
  WaveWriter writer;
  VelmoraTest::RecordingSink sink;
  EXPECT_FALSE(writer.WritePresentationAudio("Damaged", {whole.Handle(), broken}));
  EXPECT_TRUE(sink.Contains("Narration 2 of the presentation is damaged"));
  EXPECT_FALSE(fs::exists(Exported("Damaged")));
  // A state cut inside its samples.
  const Recording cutShort({AudioState(0, 2708, 9).substr(0, 100)});
  EXPECT_FALSE(writer.WritePresentationAudio("Damaged", {cutShort.Handle()}));
  EXPECT_FALSE(fs::exists(Exported("Damaged")));
}

}  // namespace
