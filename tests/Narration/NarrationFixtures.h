#pragma once
// Narration streams made of real update records: a session client in
// record mode publishes values at chosen times, as a recording does.

#include <cstring>
#include <functional>
#include <string>

#include "DataLibraries/NarrationLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace NarrationTest {

struct StreamBuilder {
  StateSync::WorldState state;
  MultiplayerClient client{&state};
  SB::FileHandle stream{new SB::MemoryFileAppenable(), "stream"};
  StreamBuilder() { client.Record(stream); }
  // One packet stamped `time` with what `publish` sends.
  void At(double time, const std::function<void(MultiplayerClient&)>& publish) {
    client.SetTime(time);
    publish(client);
    client.FlushOutgoing();
  }
  // Where the next packet starts.
  size_t Offset() const { return stream.GetSize(); }
  std::string Bytes() const { return std::string(stream.GetPointerConst(), stream.GetSize()); }
};

inline SB::FileHandle Memory(const std::string& bytes, const char* name = "stream") {
  SB::FileHandle file(new SB::MemoryFileAppenable(), name);
  if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
  file.Seek(0);
  return file;
}

template <class T>
std::string Raw(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// One packet: time stamp, length, body.
inline std::string Packet(double time, const std::string& body) {
  return Raw(time) + Raw(static_cast<int32_t>(body.size())) + body;
}

// A narration of `seconds` in the library (the folder "narration" of the
// program-data location): a packet at 0 and one at the end, no sound. The
// library lists what its index names, so its index is made again from the
// folder, the new file included.
inline void WriteLibraryNarration(NarrationLibrary* library, const std::string& name,
                                  double seconds) {
  StreamBuilder stream;
  stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  stream.At(seconds, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  NarrationFile file;
  file.header.formatVersion = NarrationFileWriter::k_formatVersion;
  file.narration.narrationDurationSeconds = static_cast<int>(seconds);
  file.narration.recording = Memory(stream.Bytes());
  NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
  if (library) {
    SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
    library->ReloadLibrary();
  }
}

}  // namespace NarrationTest
