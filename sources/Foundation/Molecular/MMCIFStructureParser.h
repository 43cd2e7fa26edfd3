#pragma once
// The reader of PDBx/mmCIF structure files (".cif"): chains, residues and
// atoms from the category "atom_site", bonds from "struct_conn"; every other
// category is passed over. Files that declare the PDBx/mmCIF dictionary are
// read in the parser's fast mode (aligned rows cut at fixed columns).
//
// Chains are keyed by label_asym_id (two characters kept), residues by
// auth_seq_id; names are kept left-justified as written. Only "struct_conn"
// rows that come before "atom_site" become bonds: they are resolved when the
// atoms have been read.
//
// A failed parse (unreadable file, CIF syntax, a required item missing) is
// reported once to the user, "Error parsing \"<path>\".\n<reason>.", without
// waiting, and returns null; the structure read so far stays with the reader.
//
// Threads: as MolecularParser.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Molecular/CIFParser.h"
#include "Foundation/Molecular/MolecularParser.h"

namespace Molecular {

class MMCIFStructureParser : public MolecularParser, public CIFParser {
 public:
  MMCIFStructureParser();
  Structure* Parse(const std::string& path) override;

  // Parses a NUL-terminated text held in memory; `name` stands for the path
  // in the failure report.
  Structure* ParseText(const char* text, const std::string& name);

  // A CIF number from the value's start up to the first byte that cannot
  // continue it (a blank, '(', NUL, ...): sign, digits, point and exponent.
  // NaN when it has no mantissa digit ('?', '.').
  static double ParseCIFNumber(const char* start);
  // A CIF integer: an optional '-' and decimal digits, 32 bits; 0 without
  // digits ('?', '.').
  static int64_t ParseCIFInteger(const char* start);

 protected:
  void ReadAtomSites();
  void ReadConnections();

 private:
  Structure* Finish(const std::string& path, const std::string& error);

  int64_t m_fileSize = 0;
  std::vector<Bond> m_pendingConnections;
};

}  // namespace Molecular
