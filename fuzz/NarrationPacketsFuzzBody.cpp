#include "NarrationPacketsFuzzBody.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "Narration/NarrationFile.h"
#include "Narration/NarrationStream.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace VelmoraFuzz {

namespace {

void Walk(const SB::FileHandle& stream, const std::vector<uint64_t>& offsets) {
  try {
    NarrationStream::Validate(stream, offsets);
  } catch (const std::runtime_error&) {
    return;  // refused whole: nothing of it is played
  }
  // A stream that passed plays to its end without an error.
  StateSync::WorldState state;
  std::vector<char> body;
  NarrationStream::Packet packet;
  stream.Seek(0);
  while (NarrationStream::NextDue(stream, std::numeric_limits<double>::infinity(), body, packet))
    NarrationStream::ApplyBody(&state, body.data(), packet.length);
  if (stream.Tell() != stream.GetSize()) throw std::logic_error("a checked stream stopped early");
}

}  // namespace

void NarrationPacketsOneInput(const uint8_t* data, size_t size) {
  SB::FileHandle in(new SB::MemoryFileCopy(reinterpret_cast<const char*>(data), size), "fuzz");
  NarrationFile file;
  try {
    SB::StreamReader reader(in);
    Serialize(reader, file);
  } catch (const std::runtime_error&) {
    return;
  }
  std::vector<uint64_t> offsets;
  for (const auto& [time, entry] : file.narrationIndex) offsets.push_back(entry.fileOffset);
  Walk(file.narration.recording, offsets);
}

void NarrationStreamOneInput(const uint8_t* data, size_t size) {
  SB::FileHandle in(new SB::MemoryFileCopy(reinterpret_cast<const char*>(data), size), "fuzz");
  Walk(in, {});
}

}  // namespace VelmoraFuzz
