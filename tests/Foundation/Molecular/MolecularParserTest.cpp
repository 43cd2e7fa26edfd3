// The element table and the residue dictionary made from Open Babel's
// residue data at build time.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Molecular/MolecularParser.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace {

using Molecular::Atom;
using Molecular::Residue;

// The dictionary is read by the first reader made; its resources come from
// the build's resource folder.
[[maybe_unused]] const bool g_resources = [] {
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  return true;
}();

// The base with nothing to parse: its services alone.
class BareParser : public Molecular::MolecularParser {
 public:
  Molecular::Structure* Parse(const std::string&) override { return nullptr; }
};

TEST(ElementTable, SymbolsGiveTheirEntries) {
  struct Case {
    std::string symbol;
    uint32_t red, green, blue;
    float radius;
    const char* stored;
  };
  const std::string high = {static_cast<char>(200), ' '};
  const std::string highSecond = {'C', static_cast<char>(200)};
  const std::vector<Case> cases = {
      {"C ", 35, 35, 35, 0.85f, "C "},   {"CA", 61, 255, 0, 0.9f, "CA"},
      {"H ", 255, 255, 255, 0.6f, "H "}, {"N ", 135, 200, 255, 0.775f, "N "},
      {"P ", 254, 128, 0, 0.9f, "P "},   {"ZN", 125, 128, 176, 0.9f, "ZN"},
      {"  ", 166, 166, 171, 0.9f, "V "}, {"XX", 0, 204, 0, 0.9f, "  "},
      {high, 0, 204, 0, 0.9f, "  "},     {highSecond, 0, 204, 0, 0.9f, "  "},
      {"1H", 0, 204, 0, 0.9f, "  "},     {std::string("C\0", 2), 0, 204, 0, 0.9f, "  "},
  };
  BareParser parser;
  for (const Case& c : cases) {
    Atom atom;
    parser.SetElementInfo(atom, c.symbol.data());
    EXPECT_EQ(atom.element.color[0], c.red) << "symbol '" << c.symbol << "'";
    EXPECT_EQ(atom.element.color[1], c.green) << "symbol '" << c.symbol << "'";
    EXPECT_EQ(atom.element.color[2], c.blue) << "symbol '" << c.symbol << "'";
    EXPECT_FLOAT_EQ(atom.element.radius, c.radius) << "symbol '" << c.symbol << "'";
    EXPECT_EQ(std::string(atom.element.symbol, 2), c.stored) << "symbol '" << c.symbol << "'";
  }
}

Residue MakeResidue(const char* name, const std::vector<const char*>& atomNames) {
  Residue residue;
  std::memcpy(residue.name, name, 3);
  int64_t serial = 1;
  for (const char* n : atomNames) {
    Atom atom;
    std::memcpy(atom.name, n, 4);
    atom.serial = serial++;
    residue.atoms.push_back(atom);
  }
  return residue;
}

std::vector<std::string> BondNames(const Residue& residue) {
  std::vector<std::string> out;
  for (const auto& bond : residue.bonds) {
    out.push_back(std::string(bond.first.name, 4) + "-" + std::string(bond.second.name, 4));
  }
  return out;
}

TEST(ResidueDictionary, BondsFollowTheResidueData) {
  BareParser parser;
  // Alanine's heavy atoms get the bonds the residue data lists, in its order
  // (the hydrogen bonds find no atoms and add nothing).
  Residue alanine = MakeResidue("ALA", {" N  ", " CA ", " C  ", " O  ", " CB "});
  parser.AddResidueBonds(alanine);
  EXPECT_EQ(BondNames(alanine),
            (std::vector<std::string>{" CA - N  ", " CA - CB ", " CA - C  ", " C  - O  "}));
  // A missing partner is skipped and the next one still tried; a missing
  // atom of the record's own contributes nothing.
  Residue noBeta = MakeResidue("ALA", {" N  ", " CA ", " C  ", " O  "});
  parser.AddResidueBonds(noBeta);
  EXPECT_EQ(BondNames(noBeta), (std::vector<std::string>{" CA - N  ", " CA - C  ", " C  - O  "}));
  Residue noAlpha = MakeResidue("ALA", {" N  ", " C  ", " O  ", " CB "});
  parser.AddResidueBonds(noAlpha);
  EXPECT_EQ(BondNames(noAlpha), (std::vector<std::string>{" C  - O  "}));
  // The bonds carry copies of the atoms.
  EXPECT_EQ(alanine.bonds[0].first.serial, 2);
  EXPECT_EQ(alanine.bonds[0].second.serial, 1);
  // The first and the last residue types of the sorted header are found.
  Residue first = MakeResidue("ALA", {" CA ", " N  "});
  parser.AddResidueBonds(first);
  EXPECT_EQ(first.bonds.size(), 1u);
  Residue last = MakeResidue("WAT", {" O  ", " H1 ", " H2 "});
  parser.AddResidueBonds(last);
  EXPECT_EQ(BondNames(last), (std::vector<std::string>{" O  - H1 ", " O  - H2 "}));
  // A four-letter atom name matches only the same four letters.
  Residue valine = MakeResidue("VAL", {" CB ", "HG21", "1HG2", " CG2"});
  parser.AddResidueBonds(valine);
  EXPECT_EQ(BondNames(valine), (std::vector<std::string>{" CB - CG2", "1HG2- CG2"}));
}

TEST(ResidueDictionary, UnknownResiduesLogOneLineEach) {
  BareParser parser;
  VelmoraTest::RecordingSink sink;
  for (int i = 0; i < 3; ++i) {
    Residue unknown = MakeResidue("XYZ", {" CA ", " N  "});
    parser.AddResidueBonds(unknown);
    EXPECT_TRUE(unknown.bonds.empty());
  }
  size_t lines = 0;
  for (const std::string& call : sink.Calls()) {
    if (call.find("Residue information for \"XYZ\" not found in HET Dictionary") !=
        std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 3u);
}

TEST(ResidueDictionary, CancelStopsTheLookup) {
  BareParser parser;
  parser.Cancel();
  Residue alanine = MakeResidue("ALA", {" N  ", " CA ", " C  ", " O  ", " CB "});
  parser.AddResidueBonds(alanine);
  EXPECT_TRUE(alanine.bonds.empty());
}

}  // namespace
