/*
 * Implements moving, atom lookup and the byte encoding of the structure tree. Each record writes
 * its version, then its fields, and nests the records below it, so WriteStructure and
 * ReadStructure handle a whole tree with one call. Every reader must take the fields in exactly
 * the order its writer put them, because nothing in the stream names a field.
 */
#include "Foundation/Molecular/MolecularStructure.h"

#include <string>
#include <utility>

namespace Molecular {

Structure::Structure(Structure&& other) noexcept
    : name(std::move(other.name)),
      chains(std::move(other.chains)),
      bonds(std::move(other.bonds)),
      focusedAtom(std::move(other.focusedAtom)),
      focusedResidue(std::move(other.focusedResidue)),
      selected(other.selected),
      hovered(other.hovered),
      infoText(std::move(other.infoText)) {
  // The standard leaves a moved-from string or vector in an unspecified state; clearing them makes
  // the source reliably empty.
  other.name.clear();
  other.chains.clear();
  other.bonds.clear();
  other.infoText.clear();
}

Structure& Structure::operator=(Structure&& other) noexcept {
  // Without this test, a self-assignment would reach the clears below and wipe the structure.
  if (this == &other) return *this;
  name = std::move(other.name);
  chains = std::move(other.chains);
  bonds = std::move(other.bonds);
  focusedAtom = std::move(other.focusedAtom);
  focusedResidue = std::move(other.focusedResidue);
  selected = other.selected;
  hovered = other.hovered;
  infoText = std::move(other.infoText);
  other.name.clear();
  other.chains.clear();
  other.bonds.clear();
  other.infoText.clear();
  return *this;
}

Atom Structure::FindAtomBySerial(int64_t serial) const {
  // Serial 0 is also the default atom's value, so it stands for "no atom" and is never searched
  // for.
  if (serial == 0) return Atom();
  for (const Chain& chain : chains) {
    for (const Atom& atom : chain.atoms) {
      // Scans the chains' own atom lists, not the residues' copies. The cost grows with the atom
      // count on every call.
      if (atom.serial == serial) return atom;
    }
  }
  return Atom();
}

// ---- Stream encodings: the field order is the byte format ----

void Serialize(SB::StreamWriter& s, const ElementInfo& value) {
  SB::Serialize(s, MolecularRecordVersion);
  SB::Serialize(s, value.symbol);
  for (uint32_t c : value.color) SB::Serialize(s, c);
  SB::Serialize(s, value.radius);
}

void Serialize(SB::StreamReader& s, ElementInfo& value) {
  uint32_t version = 0;  // any version reads the same way
  SB::Serialize(s, version);
  SB::Serialize(s, value.symbol);
  for (uint32_t& c : value.color) SB::Serialize(s, c);
  SB::Serialize(s, value.radius);
}

// Encodes to 4 + 4 + 3 + 8 + 8 + 12 + 2 + 22 = 63 bytes, the last 22 being the element record.
// MinEncodedSize in the header repeats this sum and has to follow any change of fields.
void Serialize(SB::StreamWriter& s, const Atom& value) {
  SB::Serialize(s, MolecularRecordVersion);
  SB::Serialize(s, value.name);
  for (int i = 0; i < 3; ++i) SB::Serialize(s, value.residueName[i]);
  SB::Serialize(s, value.serial);
  SB::Serialize(s, value.residueSequence);
  SB::Serialize(s, value.position);
  SB::Serialize(s, value.chainId);
  Serialize(s, value.element);
}

void Serialize(SB::StreamReader& s, Atom& value) {
  uint32_t version = 0;
  SB::Serialize(s, version);
  SB::Serialize(s, value.name);
  // The fourth character is not in the stream and keeps the value the target had.
  for (int i = 0; i < 3; ++i) SB::Serialize(s, value.residueName[i]);
  SB::Serialize(s, value.serial);
  SB::Serialize(s, value.residueSequence);
  SB::Serialize(s, value.position);
  SB::Serialize(s, value.chainId);
  Serialize(s, value.element);
}

// Both atoms are written in full, giving 4 + 2 * 63 = 130 bytes; a bond read back needs no lookup
// of its atoms.
void Serialize(SB::StreamWriter& s, const Bond& value) {
  SB::Serialize(s, MolecularRecordVersion);
  Serialize(s, value.first);
  Serialize(s, value.second);
}

void Serialize(SB::StreamReader& s, Bond& value) {
  uint32_t version = 0;
  SB::Serialize(s, version);
  Serialize(s, value.first);
  Serialize(s, value.second);
}

// An empty residue takes 23 bytes, including a zero count for each of its two lists.
void Serialize(SB::StreamWriter& s, const Residue& value) {
  SB::Serialize(s, MolecularRecordVersion);
  SB::Serialize(s, value.name);
  SB::Serialize(s, value.sequence);
  SB::Serialize(s, value.bonds);
  SB::Serialize(s, value.atoms);
}

void Serialize(SB::StreamReader& s, Residue& value) {
  uint32_t version = 0;
  SB::Serialize(s, version);
  SB::Serialize(s, value.name);
  SB::Serialize(s, value.sequence);
  SB::Serialize(s, value.bonds);
  SB::Serialize(s, value.atoms);
}

// Atoms are stored twice, once in the chain's list and once inside the residues, so neither list
// has to be rebuilt after reading.
void Serialize(SB::StreamWriter& s, const Chain& value) {
  SB::Serialize(s, MolecularRecordVersion);
  SB::Serialize(s, value.id);
  SB::Serialize(s, value.atoms);
  SB::Serialize(s, value.residues);
}

void Serialize(SB::StreamReader& s, Chain& value) {
  uint32_t version = 0;
  SB::Serialize(s, version);
  SB::Serialize(s, value.id);
  SB::Serialize(s, value.atoms);
  SB::Serialize(s, value.residues);
}

void Serialize(SB::StreamWriter& s, const Structure& value) {
  SB::Serialize(s, MolecularRecordVersion);
  SB::Serialize(s, value.name);
  SB::Serialize(s, value.chains);
  SB::Serialize(s, value.bonds);
}

// Does not touch focus, flags or info text; a caller reusing a structure has to reset those
// itself.
void Serialize(SB::StreamReader& s, Structure& value) {
  uint32_t version = 0;
  SB::Serialize(s, version);
  SB::Serialize(s, value.name);
  SB::Serialize(s, value.chains);
  SB::Serialize(s, value.bonds);
}

}  // namespace Molecular

namespace SBSerialisation {

void WriteStructure(const SB::FileHandle& handle, const Molecular::Structure& structure) {
  SB::StreamWriter stream(handle);
  Molecular::Serialize(stream, structure);
}

void ReadStructure(const SB::FileHandle& handle, Molecular::Structure& structure) {
  SB::StreamReader stream(handle);
  Molecular::Serialize(stream, structure);
}

}  // namespace SBSerialisation
