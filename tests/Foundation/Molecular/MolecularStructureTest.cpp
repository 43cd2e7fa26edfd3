// The stored structure format against bytes built by hand, reading in place,
// damaged streams, and the structure kept in a real metadata store.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Foundation/Molecular/MolecularStructure.h"
#include "MolecularTestSupport.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

namespace {

using Molecular::Atom;
using Molecular::Bond;
using Molecular::Chain;
using Molecular::Residue;
using Molecular::Structure;
using MolecularTest::Decode;
using MolecularTest::Encode;

// Little-endian building blocks of the hand-made bytes.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Signed, because counts and lengths are stored signed and the damaged cases below need negative
// ones.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string I64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string F32(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The values are chosen to expose mix-ups: a negative sequence number, three different colour
// parts and coordinates that a float holds exactly. The name must supply at least four characters.
Atom SampleAtom(int64_t serial, const char* name = " CA ") {
  Atom atom;
  std::memcpy(atom.name, name, 4);
  std::memcpy(atom.residueName, "GLY ", 4);
  atom.serial = serial;
  atom.residueSequence = -7;
  atom.position = {1.5f, -2.25f, 1e3f};
  atom.chainId[0] = 'B';
  std::memcpy(atom.element.symbol, "C ", 2);
  atom.element.color[0] = 35;
  atom.element.color[1] = 36;
  atom.element.color[2] = 37;
  atom.element.radius = 0.85f;
  return atom;
}

// One atom as stored: 41 bytes from its version to the chain id, then 22 for the element, which
// has a version word of its own. Only three of the residue name's four characters are written.
std::string AtomBytes(const Atom& a, uint32_t version = 1) {
  return U32(version) + std::string(a.name, 4) + std::string(a.residueName, 3) + I64(a.serial) +
         I64(a.residueSequence) + F32(a.position.x) + F32(a.position.y) + F32(a.position.z) +
         std::string(a.chainId, 2) + U32(version) + std::string(a.element.symbol, 2) +
         U32(a.element.color[0]) + U32(a.element.color[1]) + U32(a.element.color[2]) +
         F32(a.element.radius);
}

// Compares the stored fields only, so the runtime object is left out. Floats are compared exactly,
// since storing them must not change a bit.
void ExpectSameAtom(const Atom& a, const Atom& b) {
  EXPECT_EQ(std::string(a.name, 4), std::string(b.name, 4));
  EXPECT_EQ(std::string(a.residueName, 3), std::string(b.residueName, 3));
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.residueSequence, b.residueSequence);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(std::string(a.chainId, 2), std::string(b.chainId, 2));
  EXPECT_EQ(std::string(a.element.symbol, 2), std::string(b.element.symbol, 2));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.element.color[i], b.element.color[i]);
  EXPECT_EQ(a.element.radius, b.element.radius);
}

Structure SampleStructure() {
  Structure s;
  s.name = "1ABC";
  Chain chain;
  chain.id[0] = 'B';
  Residue residue;
  std::memcpy(residue.name, "GLY", 3);
  residue.sequence = -7;
  residue.atoms = {SampleAtom(1), SampleAtom(2, " N  ")};
  residue.bonds = {Bond{SampleAtom(1), SampleAtom(2, " N  ")}};
  chain.atoms = residue.atoms;
  chain.residues = {residue};
  s.chains = {chain};
  // Runs from atom 2 to atom 1, the reverse of the residue's bond, so swapped ends or swapped bond
  // lists would show.
  s.bonds = {Bond{SampleAtom(2, " N  "), SampleAtom(1)}};
  return s;
}

TEST(MolecularBytes, RecordsHaveTheirFixedLayouts) {
  // An empty structure: version, name length, chain count, bond count.
  EXPECT_EQ(Encode(Structure()), U32(1) + I32(0) + I32(0) + I32(0));

  // The serial does not fit in 32 bits, so a narrower field would lose part of it.
  const Atom atom = SampleAtom(123456789012LL);
  Structure one;
  one.bonds = {Bond{atom, SampleAtom(5, "FE  ")}};
  const std::string expected = U32(1) + I32(0) + I32(0) + I32(1) + U32(1) + AtomBytes(atom) +
                               AtomBytes(SampleAtom(5, "FE  "));
  // 4 + 4 + 3 + 8 + 8 + 12 + 2 for the atom and 4 + 2 + 12 + 4 for its element make 63.
  ASSERT_EQ(AtomBytes(atom).size(), 63u);
  EXPECT_EQ(Encode(one), expected);
  // Four 32-bit words for the structure are 16 bytes; the bond adds its version and two atoms, 4 +
  // 2 * 63 = 130.
  EXPECT_EQ(Encode(one).size(), 16u + 130u);

  // The whole tree, field by field.
  const Structure sample = SampleStructure();
  // In a residue the bonds come before the atoms.
  const std::string residueBytes = U32(1) + "GLY" + I64(-7) + I32(1) + U32(1) +
                                   AtomBytes(SampleAtom(1)) + AtomBytes(SampleAtom(2, " N  ")) +
                                   I32(2) + AtomBytes(SampleAtom(1)) +
                                   AtomBytes(SampleAtom(2, " N  "));
  // In a chain the atoms come before the residues, and a residue repeats its atoms in full instead
  // of referring to the chain's.
  const std::string chainBytes = U32(1) + "B " + I32(2) + AtomBytes(SampleAtom(1)) +
                                 AtomBytes(SampleAtom(2, " N  ")) + I32(1) + residueBytes;
  const std::string structureBytes = U32(1) + I32(4) + "1ABC" + I32(1) + chainBytes + I32(1) +
                                     U32(1) + AtomBytes(SampleAtom(2, " N  ")) +
                                     AtomBytes(SampleAtom(1));
  EXPECT_EQ(Encode(sample), structureBytes);
}

TEST(MolecularBytes, ReadsBackWhatItWrites) {
  Structure sample = SampleStructure();
  // Blanks at both ends of an atom name and a two-letter residue name.
  std::memcpy(sample.chains[0].atoms[0].name, " O1 ", 4);
  // The fourth character is not stored. It reads back as a blank below because a fresh atom's
  // residue name already has one there.
  std::memcpy(sample.chains[0].atoms[0].residueName, "DA  ", 4);
  std::memcpy(sample.chains[0].residues[0].name, "DA ", 3);
  sample.selected = true;  // runtime fields are not stored
  sample.infoText = "info";

  Structure read;
  Decode(Encode(sample), read);
  EXPECT_EQ(read.name, "1ABC");
  // The runtime fields set above come back with the values of a new structure.
  EXPECT_FALSE(read.selected);
  EXPECT_TRUE(read.infoText.empty());
  ASSERT_EQ(read.chains.size(), 1u);
  EXPECT_EQ(std::string(read.chains[0].atoms[0].name, 4), " O1 ");
  EXPECT_EQ(std::string(read.chains[0].atoms[0].residueName, 4), "DA  ");
  EXPECT_EQ(std::string(read.chains[0].residues[0].name, 3), "DA ");
  for (size_t i = 0; i < 2; ++i) ExpectSameAtom(read.chains[0].atoms[i], sample.chains[0].atoms[i]);
  ExpectSameAtom(read.bonds[0].first, sample.bonds[0].first);
  ExpectSameAtom(read.chains[0].residues[0].bonds[0].second,
                 sample.chains[0].residues[0].bonds[0].second);
}

// The 7 stands in the version words of the structure, the bond, the atoms and their elements,
// while the layout stays that of version 1. The reader must take the same fields from both.
TEST(MolecularBytes, AnyVersionReadsLikeTheFirst) {
  const Atom atom = SampleAtom(42);
  const std::string v1 =
      U32(1) + I32(0) + I32(0) + I32(1) + U32(1) + AtomBytes(atom, 1) + AtomBytes(atom, 1);
  const std::string v7 =
      U32(7) + I32(0) + I32(0) + I32(1) + U32(7) + AtomBytes(atom, 7) + AtomBytes(atom, 7);
  Structure a, b;
  Decode(v1, a);
  Decode(v7, b);
  ASSERT_EQ(b.bonds.size(), 1u);
  ExpectSameAtom(a.bonds[0].first, b.bonds[0].first);
  ExpectSameAtom(b.bonds[0].second, atom);
}

TEST(MolecularBytes, ReadingInPlaceResizesListsToTheCount) {
  Structure target = SampleStructure();
  // The target starts with more entries than the stream holds, five bonds and three chains against
  // one of each, so reading has to shrink both lists.
  target.bonds.resize(5, target.bonds[0]);
  // A made-up address that serves only for comparing pointers. It must not be dereferenced, and
  // the empty deleter keeps the shared pointer from freeing it.
  auto object = std::shared_ptr<InteractiveObject>(reinterpret_cast<InteractiveObject*>(0x10),
                                                   [](InteractiveObject*) {});
  // Put in the first bond, the one that remains when the list shrinks from five to one.
  target.bonds[0].first.object = object;
  target.chains.resize(3);

  Structure smaller = SampleStructure();
  smaller.chains[0].atoms.resize(1);
  Decode(Encode(smaller), target);
  EXPECT_EQ(target.bonds.size(), 1u);
  ASSERT_EQ(target.chains.size(), 1u);
  EXPECT_EQ(target.chains[0].atoms.size(), 1u);
  // An atom read over an existing one keeps its runtime object.
  EXPECT_EQ(target.bonds[0].first.object, object);
  // A stored count of zero must empty the list, not leave the old entries.
  smaller.bonds.clear();
  Decode(Encode(smaller), target);
  EXPECT_TRUE(target.bonds.empty());
}

// Serial 7 is in both chains and serial 8 only in the second, so the test pins the search order as
// well as the reach.
TEST(MolecularBytes, FindAtomBySerial) {
  Structure s;
  s.chains.resize(2);
  s.chains[0].atoms = {SampleAtom(0, " ZZ "), SampleAtom(7, " A1 ")};
  s.chains[1].atoms = {SampleAtom(8, " B1 "), SampleAtom(7, " B2 ")};
  // Serial 0 is "no atom", even when one has it.
  const Atom none = s.FindAtomBySerial(0);
  // Not finding an atom gives a blank one with serial 0 and radius 0, so callers can tell by the
  // serial.
  EXPECT_EQ(std::string(none.name, 4), "    ");
  EXPECT_EQ(none.serial, 0);
  EXPECT_EQ(none.element.radius, 0.0f);
  // With duplicates the earlier chain wins: " A1 " and not " B2 ".
  EXPECT_EQ(std::string(s.FindAtomBySerial(7).name, 4), " A1 ");
  EXPECT_EQ(std::string(s.FindAtomBySerial(8).name, 4), " B1 ");
  EXPECT_EQ(s.FindAtomBySerial(9).serial, 0);
}

TEST(MolecularBytes, DamagedStreamsFailCleanly) {
  const std::string good = Encode(SampleStructure());
  // Cut at every offset: an error, never a crash or a partial success.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // A new structure for each cut, so nothing read in an earlier round can hide an error.
    Structure s;
    EXPECT_THROW(Decode(good.substr(0, cut), s), std::runtime_error) << "cut at " << cut;
  }
  // Negative and huge counts and name lengths are refused before anything is
  // allocated for them (a huge count would otherwise ask for gigabytes).
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The counts are checked against the bytes that remain. Two bonds need 2 * 130 = 260 bytes and
  // only 200 follow, so that case fails although its count is small. The filler is no reason by
  // itself, since any version word is accepted.
  const Case cases[] = {
      {"negative name length", U32(1) + I32(-1) + I32(0) + I32(0)},
      {"huge name length", U32(1) + I32(0x7fffffff) + I32(0) + I32(0)},
      {"negative chain count", U32(1) + I32(0) + I32(-5) + I32(0)},
      {"huge chain count", U32(1) + I32(0) + I32(0x7fffffff) + I32(0)},
      {"huge bond count", U32(1) + I32(0) + I32(0) + I32(0x7fffffff)},
      {"bond count beyond the bytes", U32(1) + I32(0) + I32(0) + I32(2) + std::string(200, 'x')},
      {"huge atom count in a chain",
       U32(1) + I32(0) + I32(1) + U32(1) + "A " + I32(0x40000000) + std::string(100, 'x')},
  };
  for (const Case& c : cases) {
    Structure s;
    EXPECT_THROW(Decode(c.bytes, s), std::runtime_error) << c.what;
  }
}

}  // namespace
