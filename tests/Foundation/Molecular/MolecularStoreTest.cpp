// A structure kept in a real metadata store and read back through the
// accessor.

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <leveldb/options.h>

#include "Foundation/Molecular/MolecularStructure.h"
#include "MolecularTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "support/TestSupport.h"

namespace {

using Molecular::Atom;
using Molecular::Structure;
using MolecularTest::Encode;

// One chain with one residue of two atoms, held both in the chain's list and in the residue's. The
// x coordinate follows the serial, so atom 2 sits at (2, 2, -3.5) and cannot be mistaken for atom
// 1.
Structure SampleStructure() {
  Structure s;
  s.name = "1ABC";
  s.chains.resize(1);
  s.chains[0].id[0] = 'B';
  s.chains[0].residues.resize(1);
  std::memcpy(s.chains[0].residues[0].name, "GLY", 3);
  for (int64_t serial : {1, 2}) {
    Atom atom;
    // Names are four characters padded with blanks and carry no terminator, hence the fixed-length
    // copy.
    std::memcpy(atom.name, serial == 1 ? " N  " : " CA ", 4);
    atom.serial = serial;
    atom.position = {1.0f * serial, 2.0f, -3.5f};
    s.chains[0].atoms.push_back(atom);
    s.chains[0].residues[0].atoms.push_back(atom);
  }
  return s;
}

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(MolecularStore, StructureKeptInTheMetadataStore) {
  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
  db.SetDBPath((tmp / "db").string());
  leveldb::Options options;
  // The temporary folder holds no database yet, so opening has to create one.
  options.create_if_missing = true;
  ASSERT_TRUE(db.Open(options));
  const Structure sample = SampleStructure();
  // The value is the plain encoded structure; GetStructure has to decode it.
  ASSERT_TRUE(db.PutValue("default::embeddedPDBs::1ABC", Encode(sample)));

  Structure fallback;
  fallback.name = "fallback";
  const Structure read = db.GetStructure("default::embeddedPDBs::1ABC", Structure());
  EXPECT_EQ(read.name, "1ABC");
  ASSERT_EQ(read.chains.size(), 1u);
  ASSERT_EQ(read.chains[0].residues.size(), 1u);
  const Atom& atom = read.chains[0].residues[0].atoms[1];
  EXPECT_EQ(std::string(atom.name, 4), " CA ");
  EXPECT_EQ(atom.serial, 2);
  EXPECT_EQ(atom.position, sample.chains[0].residues[0].atoms[1].position);
  // An absent key gives the caller's fallback.
  EXPECT_EQ(db.GetStructure("default::embeddedPDBs::absent", fallback).name, "fallback");

  // Version 1, then a name length of 99 with no bytes behind it. A damaged value throws and is not
  // replaced by the fallback.
  ASSERT_TRUE(db.PutValue("default::embeddedPDBs::bad", U32(1) + U32(99)));
  EXPECT_THROW(db.GetStructure("default::embeddedPDBs::bad", fallback), std::runtime_error);
}

}  // namespace
