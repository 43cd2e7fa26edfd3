#include "NarrationPacketsFuzzBody.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Narration/NarrationFile.h"
#include "Narration/NarrationStream.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"

namespace VelmoraFuzz {

namespace {

// What a walk left in a world state: its record, voice area, sections and
// supplemental image.
std::string Contents(const StateSync::WorldState& state) {
  const SB::FileHandle& audio = state.GetUserAudio();
  const std::vector<uint8_t> sections = state.GetSlots().StreamBytes();
  std::string bytes(state.GetRecordData(), StateSync::WorldRecord::kSize);
  bytes.append(audio.GetPointerConst(), audio.GetSize());
  bytes.append(sections.begin(), sections.end());
  const SB::FileHandle& image = state.GetSupplementalImage();
  bytes += state.GetSupplementalImageName();
  if (image.GetPointerConst()) bytes.append(image.GetPointerConst(), image.GetSize());
  return bytes;
}

void Walk(const SB::FileHandle& stream, const std::vector<uint64_t>& offsets) {
  bool checked = true;
  try {
    NarrationStream::Validate(stream, offsets);
  } catch (const std::runtime_error&) {
    checked = false;  // refused whole when opened; walked here all the same
  }
  // The packets through a buffer, then in place: the same records applied,
  // the same fault found.
  const double end = std::numeric_limits<double>::infinity();
  StateSync::WorldState buffered, inPlace;
  std::string bufferedFault, inPlaceFault;
  std::vector<char> body;
  NarrationStream::Packet packet;
  stream.Seek(0);
  try {
    while (NarrationStream::NextDue(stream, end, body, packet))
      NarrationStream::ApplyBody(&buffered, body.data(), packet.length);
  } catch (const std::runtime_error& error) {
    bufferedFault = error.what();
  }
  stream.Seek(0);
  try {
    NarrationStream::ApplyDue(stream, end, &inPlace);
  } catch (const std::runtime_error& error) {
    inPlaceFault = error.what();
  }
  if (bufferedFault != inPlaceFault || Contents(buffered) != Contents(inPlace))
    throw std::logic_error("the in-place walk applied otherwise than the buffered one");
  // A stream that passed plays to its end without an error.
  if (checked && (!inPlaceFault.empty() || stream.Tell() != stream.GetSize()))
    throw std::logic_error("a checked stream stopped early");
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
