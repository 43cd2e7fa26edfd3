#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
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
  ReadOne<SB::Records::TrackingGraph>(data, size);
  ReadOne<std::vector<SB::Records::PlacedLeaderLabelInfo>>(data, size);
  ReadOne<std::map<int32_t, SB::Records::OnionPointSeries>>(data, size);
}

}  // namespace VelmoraFuzz
