#pragma once
// The bodies of the molecular structure fuzz targets, shared with the unit
// test that replays their seeds and kept regressions. Each takes any bytes and
// must neither crash nor allocate beyond what the bytes can justify.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Parses the bytes as a PDB text file (held in memory, no file).
void PDBTextOneInput(const uint8_t* data, size_t size);
// Tokenizes the bytes (a NUL-terminated copy) as CIF text with handlers for a
// few categories, one of them depending on another, reading every row.
void CIFTextOneInput(const uint8_t* data, size_t size);
// Reads the bytes (a NUL-terminated copy) as an mmCIF structure file twice:
// as they are, and after an audit_conform that turns the fast PDBx/mmCIF mode
// on, so that both the token and the fixed-column row reading see them.
void MMCIFTextOneInput(const uint8_t* data, size_t size);
// Reads the bytes as a stored structure, into a fresh structure and over one
// already filled.
void StructureBytesOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
