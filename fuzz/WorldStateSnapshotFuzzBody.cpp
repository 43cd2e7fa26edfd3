#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"

namespace VelmoraFuzz {

namespace {

// A global record with the version field the snapshot looks at.
struct Global {
  int32_t version = 0;
  std::vector<std::string> names;
};
void Serialize(SB::StreamReader& s, Global& g) {
  Serialize(s, g.version);
  Serialize(s, g.names);
}

template <class T>
void ReadOne(const uint8_t* data, size_t size) {
  SB::FileHandle file(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data), size),
                      "fuzz.bin");
  try {
    T value{};
    SBSerialisation::Read(file, value);
  } catch (const std::runtime_error&) {
    // Damaged data ends in a stream error: that is the expected outcome.
  }
}

}  // namespace

void WorldStateSnapshotOneInput(const uint8_t* data, size_t size) {
  ReadOne<SB::Records::WorldStateSnapshot<Global>>(data, size);
  ReadOne<StateSync::WorldState>(data, size);
  ReadOne<SB::Records::TrackingGraph>(data, size);
  ReadOne<std::vector<SB::Records::PlacedLeaderLabelInfo>>(data, size);
  ReadOne<std::map<int32_t, SB::Records::OnionPointSeries>>(data, size);
}

void ProcessStateOneInput(const uint8_t* data, size_t size) {
  // The bytes as a run of update records, applied in turn to a reset world
  // state as a participant's datagram would be; every few records divert.
  SB::FileHandle file(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data), size),
                      "fuzz.bin");
  StateSync::WorldState state;
  try {
    for (int i = 0; file.Tell() < size && i < 64; ++i)
      StateProcessorRegister::ProcessState(&state, file, i % 3 == 2);
  } catch (const std::exception&) {
    // Damaged records end in a stream error.
  }
  // Whatever was applied reads back whole.
  for (size_t index = 0; index < 35; ++index) {
    std::string text;
    try {
      state.GetSection(index, text);
    } catch (const std::exception&) {
    }
  }
}

void NarrationFileOneInput(const uint8_t* data, size_t size) { ReadOne<NarrationFile>(data, size); }

}  // namespace VelmoraFuzz
