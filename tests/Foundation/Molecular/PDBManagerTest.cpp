// The PDB manager of a project on a GL core, over a real LevelDB metadata
// store: which copy of a structure it reads, the atom handles in the group
// "PDB", the colour rules, the large-set switch, a second injection, damaged
// stored structures, and the focus that hover and select move.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/PDBManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "MolecularTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace PDBManagerTest {

namespace fs = std::filesystem;
using Molecular::Atom;
using Molecular::Structure;

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

fs::path ProgramData() {
  return fs::path(SB::FileSystem::GetAbsolutePath("x", SB::Location::ProgramData).string())
      .parent_path();
}

std::string Matrix() {
  const glm::mat4 identity(1.0f);
  return std::string(reinterpret_cast<const char*>(&identity[0][0]), 64);
}

// 1A8O as the mmCIF reader reads it from Biopython's copy.
const Structure& Reference1A8O() {
  static Structure structure = [] {
    VelmoraTest::TempDir tmp;
    const std::string path = (tmp / "1A8O.cif").string();
    VelmoraTest::RunCommand(
        "gzip -dc /usr/share/doc/python-biopython-doc/Tests/PDB/1A8O.cif.gz > '" + path + "'");
    Molecular::MMCIFStructureParser parser;
    const Structure* parsed = parser.Parse(path);
    return parsed ? *parsed : Structure();
  }();
  return structure;
}

// A structure of one chain with `residues` residues of `perResidue` atoms,
// and `extra` more atoms listed in the chain only.
Structure Synthetic(const char* name, size_t residues, size_t perResidue, size_t extra = 0,
                    const char chain[2] = "A ") {
  Structure s;
  s.name = name;
  s.chains.resize(1);
  s.chains[0].id[0] = chain[0];
  s.chains[0].id[1] = chain[1];
  int64_t serial = 1;
  for (size_t r = 0; r < residues; ++r) {
    Molecular::Residue residue;
    std::memcpy(residue.name, "GLY", 3);
    residue.sequence = static_cast<int64_t>(r + 1);
    for (size_t a = 0; a < perResidue; ++a) {
      Atom atom;
      std::memcpy(atom.name, a == 0 ? "N   " : "CA  ", 4);
      std::memcpy(atom.residueName, "GLY ", 4);
      atom.chainId[0] = chain[0];
      atom.chainId[1] = chain[1];
      atom.serial = serial++;
      atom.residueSequence = residue.sequence;
      atom.position = {static_cast<float>(r), static_cast<float>(a), 0.0f};
      atom.element.symbol[0] = a == 0 ? 'N' : 'C';
      atom.element.symbol[1] = ' ';
      atom.element.color[0] = 50;
      atom.element.radius = 1.0f;
      residue.atoms.push_back(atom);
      s.chains[0].atoms.push_back(atom);
    }
    s.chains[0].residues.push_back(residue);
  }
  Atom filler;
  filler.chainId[0] = chain[0];
  filler.chainId[1] = chain[1];
  s.chains[0].atoms.resize(s.chains[0].atoms.size() + extra, filler);
  return s;
}

class PDBManagerScene : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    ConfigManager::SetBoolVariable("pdbChainColoring", false);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
  }
  void TearDown() override {
    m_db.Close();
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    ConfigManager::SetBoolVariable("pdbChainColoring", false);
    for (const char* name : {"1A8O.bin", "GOOD.bin", "TRUNC.bin"}) {
      std::error_code ignored;
      fs::remove(ProgramData() / name, ignored);
    }
    ProjectsTest::GLCoreFixture::TearDown();
  }
  void List(const std::string& name) {
    ASSERT_TRUE(m_db.PutValue(("default::pdb::" + name).c_str(), Matrix()));
  }
  void Embed(const std::string& name, const Structure& s) {
    ASSERT_TRUE(
        m_db.PutValue(("default::embeddedPDBs::" + name).c_str(), MolecularTest::Encode(s)));
  }
  void Cache(const std::string& name, const std::string& bytes) {
    fs::create_directories(ProgramData());
    VelmoraTest::WriteFileBytes(ProgramData() / (name + ".bin"), bytes);
  }
  static size_t ResidueAtoms(const Structure& s) {
    size_t n = 0;
    for (const auto& chain : s.chains) {
      for (const auto& residue : chain.residues) n += residue.atoms.size();
    }
    return n;
  }
  // Takes every residue atom's handle out of the group "PDB": each must be
  // there exactly once. Returns how many were.
  size_t TakeHandlesOnce(const PDBManager& manager) {
    size_t taken = 0;
    for (const auto& s : manager.GetStructures()) {
      for (const auto& chain : s->chains) {
        for (const auto& residue : chain.residues) {
          for (const auto& atom : residue.atoms) {
            EXPECT_TRUE(atom.object);
            if (!atom.object) continue;
            if (m_core->GetObjectScene()->RemoveObject(atom.object, PDBManager::kGroup)) ++taken;
            EXPECT_FALSE(m_core->GetObjectScene()->RemoveObject(atom.object, PDBManager::kGroup))
                << "a handle is in the group twice";
          }
        }
      }
    }
    return taken;
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
};

TEST_F(PDBManagerScene, ReadsTheEmbeddedCopyOrElseTheCacheFile) {
  const Structure& reference = Reference1A8O();
  ASSERT_FALSE(reference.chains.empty());
  const size_t atoms = reference.chains[0].atoms.size();
  struct Case {
    const char* what;
    bool embedded;
    bool cache;
  };
  for (const Case& c : std::vector<Case>{{"embedded only", true, false},
                                         {"cache file only", false, true},
                                         {"both", true, true}}) {
    SCOPED_TRACE(c.what);
    m_db.DeleteKeysWithPrefix("default::");
    std::error_code ignored;
    fs::remove(ProgramData() / "1A8O.bin", ignored);
    List("1A8O");
    if (c.embedded) Embed("1A8O", reference);
    // With both, the file holds bytes that would throw if it were read.
    if (c.cache)
      Cache("1A8O", c.embedded ? std::string("garbage") : MolecularTest::Encode(reference));
    VelmoraTest::RecordingSink log;
    PDBManager manager(m_core.get());
    manager.InjectDB(m_db);
    ASSERT_TRUE(manager.HasPDBs());
    ASSERT_EQ(manager.GetStructures().size(), 1u);
    EXPECT_EQ(manager.GetStructures()[0]->chains[0].atoms.size(), atoms);
    EXPECT_EQ(log.Contains("Deserializing 1A8O"), !c.embedded);
    EXPECT_FALSE(log.Contains("cannot be read"));
  }
  // Nothing listed: nothing held.
  m_db.DeleteKeysWithPrefix("default::");
  PDBManager empty(m_core.get());
  empty.InjectDB(m_db);
  EXPECT_FALSE(empty.HasPDBs());
}

TEST_F(PDBManagerScene, EveryResidueAtomIsOneHandleInTheGroupAndASecondInjectionReplaces) {
  const Structure& reference = Reference1A8O();
  List("1A8O");
  Embed("1A8O", reference);
  PDBManager manager(m_core.get());
  manager.InjectDB(m_db);
  manager.InjectDB(m_db);
  ASSERT_EQ(manager.GetStructures().size(), 1u);
  const Structure& held = *manager.GetStructures()[0];
  // The copies in chains and bonds carry no handle.
  for (const auto& chain : held.chains) {
    for (const Atom& atom : chain.atoms) ASSERT_FALSE(atom.object);
  }
  EXPECT_EQ(TakeHandlesOnce(manager), ResidueAtoms(held));
  EXPECT_GT(ResidueAtoms(held), 500u);
}

TEST_F(PDBManagerScene, DamagedStructuresAreSkippedByName) {
  List("BAD1");
  ASSERT_TRUE(m_db.PutValue("default::embeddedPDBs::BAD1", std::string("\x05\x00\x00\x00xx", 6)));
  List("GOOD");
  Embed("GOOD", Synthetic("GOOD", 3, 2));
  List("TRUNC");
  const std::string bytes = MolecularTest::Encode(Synthetic("TRUNC", 5, 2));
  Cache("TRUNC", bytes.substr(0, bytes.size() / 2));
  List("MISSING");
  VelmoraTest::RecordingSink log;
  PDBManager manager(m_core.get());
  manager.InjectDB(m_db);
  ASSERT_EQ(manager.GetStructures().size(), 1u);
  EXPECT_EQ(manager.GetStructures()[0]->name, "GOOD");
  EXPECT_TRUE(log.Contains("The molecular structure BAD1 cannot be read")) << log.Text();
  EXPECT_TRUE(log.Contains("The molecular structure TRUNC cannot be read")) << log.Text();
  EXPECT_FALSE(log.Contains("MISSING"));
}

TEST_F(PDBManagerScene, ColoursByElementOrByChain) {
  PDBManager manager(m_core.get());
  Atom atom;
  atom.element.color[0] = 1;
  atom.element.color[1] = 2;
  atom.element.color[2] = 3;
  atom.chainId[0] = 'A';
  EXPECT_EQ(manager.GetAtomColor(atom), glm::ivec3(1, 2, 3));
  EXPECT_EQ(PDBManager::ChainColor("A "), glm::ivec3(220, 2, 213));
  EXPECT_EQ(PDBManager::ChainColor("B "), glm::ivec3(9, 183, 132));
  EXPECT_EQ(PDBManager::ChainColor("C "), glm::ivec3(151, 108, 51));
  EXPECT_EQ(PDBManager::ChainColor("  "), glm::ivec3(196, 166, 98));
  ConfigManager::SetBoolVariable("pdbChainColoring", true);
  PDBManager byChain(m_core.get());
  EXPECT_EQ(byChain.GetAtomColor(atom), glm::ivec3(220, 2, 213));
}

TEST_F(PDBManagerScene, MoreThanAMillionAtomsSwitchInteractionOffInTheSavedSettings) {
  struct Case {
    size_t atoms;
    bool large;
  };
  for (const Case& c : std::vector<Case>{{1000000, false}, {1000001, true}}) {
    SCOPED_TRACE(c.atoms);
    ConfigManager::SetBoolVariable("enablePDBInteraction", true);
    m_db.DeleteKeysWithPrefix("default::");
    List("BIG");
    Embed("BIG", Synthetic("BIG", 2, 2, c.atoms - 4));
    PDBManager manager(m_core.get());
    manager.InjectDB(m_db);
    ASSERT_EQ(manager.GetStructures().size(), 1u);
    EXPECT_EQ(manager.IsLargeSet(), c.large);
    EXPECT_EQ(ConfigManager::GetBoolVariable("enablePDBInteraction"), !c.large);
    if (c.large) {
      const fs::path config =
          fs::path(SB::FileSystem::GetAbsolutePath("x", SB::Location::LocalAppData).string())
              .parent_path() /
          "config.xml";
      const std::string saved = VelmoraTest::ReadFileBytes(config);
      EXPECT_NE(saved.find("enablePDBInteraction"), std::string::npos);
      const size_t at = saved.find("enablePDBInteraction");
      EXPECT_NE(saved.substr(at, 60).find("alse"), std::string::npos) << saved.substr(at, 60);
    }
  }
}

TEST_F(PDBManagerScene, ALargeSetCullsBondsByTheirFirstAtomsDistanceFromTheViewer) {
  // Without a project the viewer is the origin and the matrix the identity,
  // so the culling distance is 180 structure units. Each bond: its first
  // atom's x, its second atom's x, and whether a large set draws it.
  struct BondCase {
    float first;
    float second;
    bool drawnWhenLarge;
  };
  const BondCase bonds[] = {
      {500.0f, 1.0f, false},   // far first atom, near second: culled
      {1.0f, 500.0f, true},    // near first atom, far second: drawn
      {179.0f, 179.0f, true},  // just inside
      {180.0f, 0.0f, false},   // at the distance: culled
  };
  for (const size_t atoms : {size_t{1000}, size_t{1000001}}) {
    SCOPED_TRACE(atoms);
    m_db.DeleteKeysWithPrefix("default::");
    Structure s = Synthetic("BIG", 2, 2, atoms - 4);
    for (const BondCase& b : bonds) {
      Molecular::Bond bond;
      bond.first.position = {b.first, 0.0f, 0.0f};
      bond.second.position = {b.second, 0.0f, 0.0f};
      s.bonds.push_back(bond);
    }
    List("BIG");
    Embed("BIG", s);
    PDBManager manager(m_core.get());
    manager.InjectDB(m_db);
    ASSERT_EQ(manager.IsLargeSet(), atoms > PDBManager::kLargeSetAtoms);
    GeometryRenderer renderer;
    manager.Update(&renderer, nullptr);
    // Every bond drawn is one cylinder from its second atom to its first.
    std::vector<std::pair<float, float>> drawn;
    const auto& cylinders = renderer.GetCylinderIndices();
    for (size_t i = 0; i + 1 < cylinders.size(); i += 2)
      drawn.emplace_back(renderer.GetVertices()[cylinders[i + 1]].position.x,
                         renderer.GetVertices()[cylinders[i]].position.x);
    std::vector<std::pair<float, float>> expected;
    for (const BondCase& b : bonds)
      if (!manager.IsLargeSet() || b.drawnWhenLarge) expected.emplace_back(b.first, b.second);
    EXPECT_EQ(drawn, expected);
  }
  ConfigManager::SetBoolVariable("enablePDBInteraction", true);
}

TEST_F(PDBManagerScene, HoverAndSelectMoveTheFocus) {
  List("GOOD");
  Embed("GOOD", Synthetic("GOOD", 3, 2));
  PDBManager manager(m_core.get());
  manager.InjectDB(m_db);
  ASSERT_EQ(manager.GetStructures().size(), 1u);
  const auto& residues = manager.GetStructures()[0]->chains[0].residues;
  const Atom& first = residues[0].atoms[1];
  const Atom& second = residues[1].atoms[0];
  const Atom& third = residues[2].atoms[1];
  EXPECT_EQ(PDBManager::GetAtomInfoText(first),
            "Atom: CA  \nSerial: 2\nResidue: GLY \nSequence: 1\nChain: A ");

  first.object->m_onHoverEnter(true);
  PDBManager::Focus focus = manager.GetFocus(0);
  EXPECT_TRUE(focus.hovered);
  EXPECT_FALSE(focus.selected);
  EXPECT_EQ(focus.infoText, PDBManager::GetAtomInfoText(first));

  second.object->m_onDragStart();
  focus = manager.GetFocus(0);
  EXPECT_TRUE(focus.selected);
  EXPECT_EQ(focus.infoText, PDBManager::GetAtomInfoText(second));
  EXPECT_EQ(manager.GetStructures()[0]->focusedResidue.sequence, 2);

  // While selected, hovering does not change the label.
  third.object->m_onHoverEnter(true);
  EXPECT_EQ(manager.GetFocus(0).infoText, PDBManager::GetAtomInfoText(second));

  first.object->m_onHoverExit(true);
  EXPECT_FALSE(manager.GetFocus(0).hovered);
  EXPECT_TRUE(manager.GetFocus(0).selected);
  second.object->m_onDeselect();
  EXPECT_FALSE(manager.GetFocus(0).selected);
  third.object->m_onHoverEnter(true);
  EXPECT_EQ(manager.GetFocus(0).infoText, PDBManager::GetAtomInfoText(third));

  // A handle that outlives its manager reaches nothing.
  InteractiveObjectPtr kept = first.object;
  {
    PDBManager other(m_core.get());
    other.InjectDB(m_db);
    kept = other.GetStructures()[0]->chains[0].residues[0].atoms[0].object;
  }
  kept->m_onHoverEnter(true);
  kept->m_onDragStart();
}

TEST_F(PDBManagerScene, UpdatePlacesTheHandlesAndFollowsTheInteractionSetting) {
  List("GOOD");
  Embed("GOOD", Synthetic("GOOD", 3, 2));
  PDBManager manager(m_core.get());
  manager.InjectDB(m_db);
  GeometryRenderer renderer;
  manager.Update(&renderer, nullptr);
  ObjectScene& scene = *m_core->GetObjectScene();
  const auto& residues = manager.GetStructures()[0]->chains[0].residues;
  // Without a project the identity places the structure: each atom's handle
  // is found at the atom. (The core's own handles in its "Default" group
  // stand at the origin too, and the scene's answer between equally near
  // handles goes to the group made first: they are set aside here.)
  scene.SetGroupVisibility("Default", false);
  for (const auto& residue : residues) {
    for (const Atom& atom : residue.atoms) {
      EXPECT_EQ(scene.GetNearestObject(atom.position, 0.001f), atom.object);
    }
  }
  // Switched off, the handles leave the scene; switched on, they come back
  // and every focus is cleared.
  residues[0].atoms[0].object->m_onDragStart();
  ConfigManager::SetBoolVariable("enablePDBInteraction", false);
  manager.Update(&renderer, nullptr);
  EXPECT_FALSE(scene.GetNearestObject(residues[1].atoms[0].position, 0.001f));
  ConfigManager::SetBoolVariable("enablePDBInteraction", true);
  manager.Update(&renderer, nullptr);
  EXPECT_FALSE(manager.GetFocus(0).selected);
  EXPECT_EQ(scene.GetNearestObject(residues[1].atoms[0].position, 0.001f),
            residues[1].atoms[0].object);
}

TEST_F(PDBManagerScene, TheFocusLabelIsDrawnWhileTheGeometryTaskUpdatesOnAWorker) {
  // A project runs Update in its geometry task on a pool worker while the
  // engine thread's UpdateSynchronous draws the focused atom's label; both
  // read and write what the interaction setting made of the handles.
  List("GOOD");
  Embed("GOOD", Synthetic("GOOD", 3, 2));
  PDBManager manager(m_core.get());
  manager.InjectDB(m_db);
  ASSERT_EQ(manager.GetStructures().size(), 1u);
  manager.GetStructures()[0]->chains[0].residues[1].atoms[0].object->m_onDragStart();
  ASSERT_TRUE(manager.GetFocus(0).selected);
  GeometryRenderer back;
  GeometryRenderer front;
  constexpr int kFrames = 200;
  std::thread worker([&] {
    for (int i = 0; i < kFrames; ++i) {
      back.Clear(false);
      manager.Update(&back, nullptr);
    }
  });
  int framesWithLabel = 0;
  for (int i = 0; i < kFrames; ++i) {
    front.Clear(true);
    manager.UpdateSynchronous(&front, nullptr);
    if (front.GetBillboards().size() == 1) ++framesWithLabel;
  }
  worker.join();
  // Interaction stays on throughout: every frame draws the one label, and
  // the worker drew the atoms.
  EXPECT_EQ(framesWithLabel, kFrames);
  EXPECT_FALSE(back.GetSphereIndices().empty());
}

}  // namespace PDBManagerTest
