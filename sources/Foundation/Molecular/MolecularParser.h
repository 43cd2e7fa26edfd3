#pragma once
// The common base of the molecular file readers. It owns the structure being
// built, publishes the reading progress, takes a cancel request from another
// thread, and gives every atom its element data (symbol, colour, display
// radius) and every residue the bonds its residue type lists in the residue
// dictionary.
//
// The residue dictionary is a pair of resources, "het_dictionary" and
// "het_dictionary_header", read once per process by the first reader made:
// - the header is an array of 12-byte entries sorted by residue name in byte
//   order: bytes 0-2 the name (blank-padded), byte 3 unused, bytes 4-7 a
//   little-endian uint32 offset into the data file, bytes 8-11 a
//   little-endian int32 count of atom records;
// - an atom record is 4 bytes of atom name (left-justified, blank-padded), 1
//   byte partner count n, then n partner names of 4 bytes each.
// Entries or records that point outside the data are treated as the end of
// the residue's records. Missing files leave the dictionary empty.
//
// Threads: Parse runs on the calling thread; other threads may read
// m_progress and call Cancel. Readers are constructed on one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Foundation/Molecular/MolecularStructure.h"

namespace Molecular {

// One entry of the element table.
struct ElementEntry {
  char symbol[2];
  uint32_t red, green, blue;
  float radius;
};

// A residue dictionary header entry (12 bytes as stored).
struct HETHeaderEntry {
  char name[4];
  uint32_t offset;
  int32_t count;
};

class MolecularParser {
 public:
  MolecularParser();
  virtual ~MolecularParser();
  MolecularParser(const MolecularParser&) = delete;
  MolecularParser& operator=(const MolecularParser&) = delete;

  // Reads the file at the path (bytes, UTF-8 by convention). Returns the
  // structure on success (the reader keeps it), null on failure or
  // cancellation; a failure is reported to the user once, without waiting.
  virtual Structure* Parse(const std::string& path) = 0;

  // Asks a running parse to stop; any thread.
  void Cancel() { m_cancel.exchange(true); }

  // Fills the atom's element data from a two-character symbol. Symbols whose
  // bytes are not ASCII letters or blanks get the fallback entry.
  void SetElementInfo(Atom& atom, const char symbol[2]) const;

  // Appends to the residue's bonds the bonds the dictionary lists between its
  // atoms. A residue type absent from the dictionary logs one line.
  void AddResidueBonds(Residue& residue);

  // Percent of the input read; written by the parsing thread.
  std::atomic<int32_t> m_progress{0};

 protected:
  // Shows the text to the user through the message-box responder from a
  // worker thread of its own: the parsing thread never waits for a person.
  static void ReportParseFailure(std::string text);

  Structure* m_structure = nullptr;
  std::unordered_map<uint32_t, const HETHeaderEntry*> m_residueCache;
  const ElementEntry* m_elements[27 * 27] = {};
  std::atomic<bool> m_cancel{false};
  std::mutex m_mutex;

 private:
  std::unique_ptr<ElementEntry[]> m_elementEntries;
};

// Waits until every failure report queued so far has been answered (for
// programs that end right after a parse, and for tests).
void WaitForParseReports();

}  // namespace Molecular
