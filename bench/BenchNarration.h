#pragma once
// A generated narration as a narrator's engine sends it: a head and two
// hand poses with tracking noise every frame at 30 frames a second, a voice
// chunk of 1,354 noisy samples about nine times a second, and a snapshot of
// the world state every 3 s (the seek index). Shared by the narration and
// the editing benchmarks.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "DataLibraries/NarrationLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace BenchNarration {

constexpr int kFramesPerSecond = 30;

// One tracked pose: a slow sweep plus millimetre noise.
inline glm::mat4 Pose(double t, std::mt19937& random, float height) {
  std::normal_distribution<float> noise(0.0f, 0.001f);
  const float angle = static_cast<float>(0.2 * std::sin(t * 0.3));
  return glm::translate(glm::mat4(1.0f),
                        glm::vec3(noise(random), noise(random), height + noise(random))) *
         glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1));
}

// `seconds` of narration in the current format.
inline NarrationFile Generate(double seconds) {
  StateSync::WorldState state;
  MultiplayerClient client(&state);
  SB::FileHandle stream(new SB::MemoryFileAppenable(), "bench");
  client.Record(stream);
  NarrationFile file;
  file.header.formatVersion = NarrationFileWriter::k_formatVersion;
  std::mt19937 random(7);
  std::normal_distribution<float> voice(0.0f, 2000.0f);
  std::vector<int16_t> chunk(1354);
  double nextVoice = 0.0, nextSnapshot = 3.0;
  NarrationFile::NarrationIndexEntry start;
  state.DeepCopy(start.state);
  file.narrationIndex[-1.0] = start;
  const int frames = static_cast<int>(seconds * kFramesPerSecond);
  for (int i = 0; i <= frames; ++i) {
    const double t = static_cast<double>(i) / kFramesPerSecond;
    if (t >= nextSnapshot) {
      client.FlushOutgoing();
      NarrationFile::NarrationIndexEntry entry;
      state.DeepCopy(entry.state);
      entry.fileOffset = stream.GetSize();
      file.narrationIndex[t] = std::move(entry);
      nextSnapshot += 3.0;
    }
    client.SetTime(t);
    client.UpdateHeadTransform(Pose(t, random, 1.6f));
    client.UpdateHandleTransforms(Pose(t, random, 1.1f), Pose(t, random, 1.0f));
    while (nextVoice <= t) {
      for (int16_t& sample : chunk) sample = static_cast<int16_t>(voice(random));
      client.UpdateAudioBuffer(chunk.data(), chunk.size() * 2, nextVoice);
      nextVoice += 1354.0 / 12000.0;
    }
    client.FlushOutgoing();
  }
  file.narration.recording = stream;
  file.narration.narrationDurationSeconds = static_cast<int>(seconds);
  return file;
}

// The narration stored in the library's folder. The library lists what its
// index names, so the index is made again from the folder.
inline void Store(NarrationLibrary* library, const NarrationFile& file, const std::string& name) {
  NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
  SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
  if (library) library->ReloadLibrary();
}

}  // namespace BenchNarration
