#pragma once
// The variable-size half of the shared world state: 35 sections held back to
// back in one growing memory file, each in its stream form, with the start
// offset of each. Built over the snapshot's section table, whose stream form
// and offset checks it keeps.
//
// Presence: section i (1 to 34) holds a value when offsets[i] differs from
// offsets[i - 1]; section 0 when offsets[0] differs from the file's size. A
// table read from an older stream with fewer sections carries its last offset
// forward, so the sections it lacks hold no value, and a reader of such a
// section leaves the caller's variable as it was.
//
// Copies: the copy constructor gives the copy its own file (a byte copy);
// assignment shares the source's file. One thread at a time per file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBRecords.h"

namespace StateSync {

class StateSlotTable : public SB::Records::WorldStateSectionTable {
 public:
  static constexpr size_t kUserCount = 32;

  // Every section at its default value.
  StateSlotTable();
  StateSlotTable(const StateSlotTable& other);
  StateSlotTable& operator=(const StateSlotTable& other);
  // Takes over a table read from a stream (shares its file).
  StateSlotTable& operator=(const SB::Records::WorldStateSectionTable& read);

  bool HasSection(size_t index) const;
  // The table's stream form, as sessions send and compare it.
  std::vector<uint8_t> StreamBytes() const;

  // Replaces section index's value; later sections move by the change in
  // size. (`insert` is kept for callers that pass it; see the .cpp for why a
  // section whose size changes always moves its followers.)
  template <class T>
  void SetSection(size_t index, const T& value, bool insert = false) {
    SB::FileHandle encoded(new SB::MemoryFileAppenable(), "section");
    {
      SB::StreamWriter writer(encoded);
      using SB::Serialize;
      Serialize(writer, value);
    }
    ReplaceSection(index, encoded.GetPointerConst(), encoded.GetSize(), insert);
  }

  // Reads section index into `out` when the section holds a value; answers
  // whether it did. `out` is only assigned once the whole value was read, so
  // a damaged section leaves it as it was (the stream error is thrown).
  template <class T>
  bool GetSection(size_t index, T& out) const {
    if (!HasSection(index)) return false;
    sections.Seek(static_cast<size_t>(offsets[index]));
    SB::StreamReader reader(sections);
    T value{};
    using SB::Serialize;
    Serialize(reader, value);
    out = std::move(value);
    return true;
  }
  bool ReadStringList(size_t index, std::vector<std::string>& out) const {
    return GetSection(index, out);
  }
  // Entry `entry` of the string list in section index, as a view into the
  // table's bytes (valid until the table changes), read in place without
  // allocating. Empty for an absent section, an entry beyond the list, and
  // a list whose counts or lengths run outside the section.
  std::string_view FindListString(size_t index, size_t entry) const;

  // The byte size the section takes in the file (0 for a section without a
  // value). Section 34 runs to the end of the file.
  uint64_t SectionSize(size_t index) const;

 private:
  struct BuildDefaults {};
  // Writes the defaults into an empty file, section by section.
  explicit StateSlotTable(BuildDefaults);
  static const StateSlotTable& Defaults();

  void ReplaceSection(size_t index, const char* bytes, size_t size, bool insert);
  void CompleteShortTable();

  // Set while defaults are being written, when offsets are still incomplete.
  bool m_writingDefaults = false;
};

}  // namespace StateSync
