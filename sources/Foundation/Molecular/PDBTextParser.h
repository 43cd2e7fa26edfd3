#pragma once
// The reader of fixed-column PDB text files (".pdb", ".ent", ".brk"): chains,
// residues and atoms from the ATOM and HETATM records, bonds from the CONECT
// records; every other record is ignored. Lines end in LF; a file without any
// LF is read with CR as the line end (a one-line file without a line end is
// that one line).
//
// Atom serial numbers (ATOM, HETATM and CONECT) and residue sequence numbers
// above the decimal width are read in the hybrid-36 form of large PDB files.
//
// A failed parse (empty or unreadable file, malformed atom record) is
// reported once to the user without waiting and returns null; the structure
// built so far stays with the reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "Foundation/Molecular/MolecularParser.h"

namespace Molecular {

class PDBTextParser : public MolecularParser {
 public:
  PDBTextParser() = default;
  Structure* Parse(const std::string& path) override;

  // Parses the bytes of a PDB file held in memory; `path` names it in the
  // failure report. Parse maps the file and calls this.
  Structure* ParseText(const char* data, size_t size, const std::string& path);
};

// A fixed-width decimal field read from its last character back: a blank
// ends the scan ('~~~12' is 12, '12~~~' is 0), a '-' negates what was read.
int64_t ParsePDBInteger(std::string_view field);

// A serial or sequence field that may be in hybrid-36 form: a field as wide as
// `width` whose first character is a letter holds base-36 digits of one case
// (upper case from 10 * 36^(width-1), lower case after the upper-case range).
// A malformed hybrid-36 field reads 0. Anything else reads as ParsePDBInteger.
int64_t ParseHybrid36(std::string_view field, size_t width);

}  // namespace Molecular
