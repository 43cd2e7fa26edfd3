// The label imports over arbitrary bytes (see FuzzBodies.h): the names file
// into a temporary LevelDB store of the process (made once, removed at
// exit), and each placed-label generation's record reader, alone and as a
// stored value that a load converts.

#include <cstdlib>
#include <set>
#include <string>

#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LabelManager/LabelRecords.h"
#include "FuzzBodies.h"
#include "FuzzScratchStore.h"

namespace {

struct LabelFuzzStore : VelmoraFuzz::ScratchStore {
  LabelFuzzStore() : ScratchStore("labels") { Reset(); }
  // The names Axon and Nucleus and nothing else of the labels.
  void Reset() {
    db.DeleteKeysWithPrefix("default::label");
    db.PutValue("default::labels::2024-03-01T09:15:00ZAxon", LabelRecords::EncodeName("Axon"));
    db.PutValue("default::labels::2024-03-01T09:15:01ZNucleus",
                LabelRecords::EncodeName("Nucleus"));
  }
};

LabelFuzzStore& Store() {
  static LabelFuzzStore store;
  return store;
}

int NamesImport(const uint8_t* data, size_t size) {
  LabelFuzzStore& store = Store();
  store.Reset();
  const std::string path = store.WriteInput(data, size, "names.csv");
  if (path.empty()) return 0;
  const std::string before = store.Contents();
  LabelManager manager(nullptr);
  manager.InjectDB(store.db);
  if (!manager.IngestCSV(path)) {
    if (store.Contents() != before) std::abort();  // a refusal changed the store
    return 0;
  }
  // Every name stored is whole, fits the keys and is there once.
  manager.LoadLabelsFromDB();
  std::set<std::string> seen;
  for (const std::string& name : manager.GetAvailableLabels()) {
    if (name.empty() || !LabelRecords::LabelTextFitsKeys("default", name)) std::abort();
    if (!seen.insert(name).second) std::abort();
  }
  return 0;
}

template <class Record, class Decode>
bool Decodes(const uint8_t* data, size_t size, Decode decode, Record& record) {
  try {
    record = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The record read back from its own encoding is the same record, and no
// larger than the bytes it came from.
template <class Record, class Decode>
void RoundTrip(const Record& record, size_t size, Decode decode) {
  const std::string encoded = LabelRecords::Encode(record);
  if (encoded.size() > size) std::abort();
  const Record again = decode(encoded);
  if (LabelRecords::Encode(again) != encoded) std::abort();
}

// The bytes stored as a label of that generation, then a load: it either
// fails with the store as it was, or shows only labels whose text is a name.
void Load(const char* prefix, const uint8_t* data, size_t size) {
  LabelFuzzStore& store = Store();
  store.Reset();
  const std::string key = std::string("default::") + prefix + "Axon1.000000_2.000000_3.000000";
  store.db.PutValue(key.c_str(), std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string before = store.Contents();
  LabelManager manager(nullptr);
  try {
    manager.InjectDB(store.db);
  } catch (const std::runtime_error&) {
    if (store.Contents() != before) std::abort();
    return;
  }
  for (const LabelManager::PlacedLeaderLabelInfo& label : manager.GetPlacedLabels())
    if (label.text != "Axon" && label.text != "Nucleus") std::abort();
}

}  // namespace

int VelmoraFuzz::LabelOneInput(int kind, const uint8_t* data, size_t size) {
  switch (kind) {
    case 0: return NamesImport(data, size);
    case 1: {
      LabelRecords::PositionText record;
      if (Decodes(data, size, LabelRecords::DecodeGeneration1, record))
        RoundTrip(record, size, LabelRecords::DecodeGeneration1);
      Load(LabelRecords::kGeneration1Prefix, data, size);
      return 0;
    }
    case 2: {
      LabelManager::PlacedLabelInfo record;
      if (Decodes(data, size, LabelRecords::DecodeGeneration2, record))
        RoundTrip(record, size, LabelRecords::DecodeGeneration2);
      Load(LabelRecords::kGeneration2Prefix, data, size);
      return 0;
    }
    default: {
      LabelManager::PlacedLeaderLabelInfo record;
      if (Decodes(data, size, LabelRecords::DecodeGeneration3, record))
        RoundTrip(record, size, LabelRecords::DecodeGeneration3);
      Load(LabelRecords::kGeneration3Prefix, data, size);
      return 0;
    }
  }
}
