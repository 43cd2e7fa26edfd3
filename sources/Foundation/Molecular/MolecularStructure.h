#pragma once
// A molecular structure (a protein or another macromolecule) as a tree of
// plain value records: the structure holds chains, a chain holds its atoms and
// its residues, a residue holds its atoms and the bonds inside it, and the
// bonds between residues hang off the structure. Copying a record copies
// everything below it.
//
// Character fields are fixed-size arrays without a terminator, blank-padded;
// compare them with a length limit, never as C strings.
//
// The stored part of a structure has one byte format (the cache file of a
// parsed download, and the value embedding a structure in a project's
// metadata store): docs/formats/molecular-structure.md.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "serialisation/SBSerialisation.h"

class InteractiveObject;

namespace Molecular {

// The version written in front of every record.
inline constexpr uint32_t MolecularRecordVersion = 1;

// Display data of an atom's chemical element.
struct ElementInfo {
  char symbol[2] = {0, 0};        // upper case, blank-padded: "C ", "CA"
  uint32_t color[3] = {0, 0, 0};  // red, green, blue in 0..255
  float radius = 0.0f;            // relative display radius
};

struct Atom {
  char name[4] = {' ', ' ', ' ', ' '};  // columns 13-16 of a PDB line, blanks kept
  // Left-justified; only the first three characters are stored.
  char residueName[4] = {' ', ' ', ' ', ' '};
  int64_t serial = 0;
  int64_t residueSequence = 0;
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  char chainId[2] = {' ', ' '};
  ElementInfo element;
  // Created by the structure's drawing side; never stored. Copies share it.
  std::shared_ptr<InteractiveObject> object;
};

// Copies of the two bonded atoms; nothing orders them.
struct Bond {
  Atom first;
  Atom second;
};

struct Residue {
  char name[3] = {0, 0, 0};
  int64_t sequence = 0;
  std::vector<Bond> bonds;  // bonds inside the residue
  std::vector<Atom> atoms;  // in file order
};

struct Chain {
  char id[2] = {' ', ' '};
  std::vector<Atom> atoms;  // every atom of the chain in file order (drawn)
  std::vector<Residue> residues;
};

struct Structure {
  // Stored part.
  std::string name;
  std::vector<Chain> chains;
  std::vector<Bond> bonds;  // explicit connections between atoms

  // Runtime part, never stored.
  Atom focusedAtom;
  Residue focusedResidue;
  bool selected = false;
  bool hovered = false;
  std::string infoText;

  Structure() = default;
  Structure(const Structure&) = default;
  Structure& operator=(const Structure&) = default;
  // The source is left empty.
  Structure(Structure&& other) noexcept;
  Structure& operator=(Structure&& other) noexcept;

  // A copy of the first atom with this serial, scanning the chains in order
  // and each chain's atoms in order; the default atom for serial 0 or when
  // none has it.
  Atom FindAtomBySerial(int64_t serial) const;
};

// ---- Stream encodings (found by argument-dependent lookup) ----
// Reading fills a record in place: lists are resized to the count read, and
// an atom read over an existing element keeps its runtime object.
void Serialize(SB::StreamWriter& s, const ElementInfo& value);
void Serialize(SB::StreamReader& s, ElementInfo& value);
void Serialize(SB::StreamWriter& s, const Atom& value);
void Serialize(SB::StreamReader& s, Atom& value);
void Serialize(SB::StreamWriter& s, const Bond& value);
void Serialize(SB::StreamReader& s, Bond& value);
void Serialize(SB::StreamWriter& s, const Residue& value);
void Serialize(SB::StreamReader& s, Residue& value);
void Serialize(SB::StreamWriter& s, const Chain& value);
void Serialize(SB::StreamReader& s, Chain& value);
// The stored part only; the runtime part is left as it was.
void Serialize(SB::StreamWriter& s, const Structure& value);
void Serialize(SB::StreamReader& s, Structure& value);

}  // namespace Molecular

namespace SB::Detail {
// Encoded sizes, so a list count is checked against the bytes left before
// anything is allocated for it.
template <>
struct MinEncodedSize<Molecular::Atom> {
  static constexpr size_t value = 63;
};
template <>
struct MinEncodedSize<Molecular::Bond> {
  static constexpr size_t value = 130;
};
template <>
struct MinEncodedSize<Molecular::Residue> {
  static constexpr size_t value = 4 + 3 + 8 + 4 + 4;
};
template <>
struct MinEncodedSize<Molecular::Chain> {
  static constexpr size_t value = 4 + 2 + 4 + 4;
};
}  // namespace SB::Detail

namespace SBSerialisation {
// The structure record through a handle open for writing or reading. Every
// failure throws std::runtime_error (the stream's errors); what was read
// before a failure stays in the target.
void WriteStructure(const SB::FileHandle& handle, const Molecular::Structure& structure);
void ReadStructure(const SB::FileHandle& handle, Molecular::Structure& structure);
}  // namespace SBSerialisation
