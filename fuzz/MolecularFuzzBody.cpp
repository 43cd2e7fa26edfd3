/*
 * Drives the structure readers over arbitrary bytes: PDB text, the CIF tokenizer, mmCIF files and
 * the stored binary form. The PDB and mmCIF bodies walk the chains, residues and bonds they get
 * back, so damage left by the parser is met here. Exceptions from the CIF tokenizer and the binary
 * reader count as a refusal and are swallowed, while the other two take a null structure as one
 * and catch nothing.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Molecular/CIFParser.h"
#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/MolecularStructure.h"
#include "Foundation/Molecular/PDBTextParser.h"
#include "MolecularFuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace VelmoraFuzz {

void PDBTextOneInput(const uint8_t* data, size_t size) {
  Molecular::PDBTextParser parser;
  Molecular::Structure* structure =
      parser.ParseText(reinterpret_cast<const char*>(data), size, "fuzz input");
  // Failure reports are answered by a worker; never let them pile up.
  Molecular::WaitForParseReports();
  if (!structure) return;
  // Walk what was built, as the drawing side would.
  size_t atoms = 0;
  for (const Molecular::Chain& chain : structure->chains) {
    atoms += chain.atoms.size();
    for (const Molecular::Residue& residue : chain.residues) atoms += residue.bonds.size();
  }
  (void)atoms;
}

void CIFTextOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  Molecular::CIFParser parser;
  size_t bytes = 0;
  std::vector<Molecular::CIFColumnReader> readers(2);
  auto readAll = [&](const char* first, const char* second) {
    // The handler runs inside ParseCIFText, while parser and readers are still alive to be used by
    // reference; the column names are copied in, since the parameters are gone once readAll
    // returns.
    return [&, first, second] {
      // Looked up on each call, because both readers are shared by all the handlers and may hold
      // the previous category's columns.
      readers[0].column = parser.FindColumn(first, false);
      readers[0].wantsEnd = true;
      readers[0].readValueRange = [&](const char* b, const char* e) { bytes += e - b; };
      readers[1].column = parser.FindColumn(second, false);
      readers[1].wantsEnd = false;
      readers[1].readValue = [&](const char* b) { bytes += *b != 0; };
      // The loop body is empty because the callbacks do the reading, until no row is left.
      while (parser.ReadRow(readers)) {
      }
    };
  };
  try {
    parser.AddCategoryHandler("atom_site", readAll("id", "Cartn_x"));
    parser.AddCategoryHandler("entity", readAll("id", "type"));
    parser.AddCategoryHandler("struct_conn", readAll("id", "conn_type_id"), {"atom_site"});
    parser.ParseCIFText(text.c_str());
  } catch (const std::exception&) {
  }
}

void MMCIFTextOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string fast =
      "data_fuzz\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n#\n" +
      text;
  for (const std::string* input : {&text, &fast}) {
    // A new parser for each pass keeps the first reading from influencing the second.
    Molecular::MMCIFStructureParser parser;
    const Molecular::Structure* structure = parser.ParseText(input->c_str(), "fuzz input");
    Molecular::WaitForParseReports();
    if (!structure) continue;
    size_t atoms = structure->bonds.size();
    for (const Molecular::Chain& chain : structure->chains) {
      atoms += chain.atoms.size();
      for (const Molecular::Residue& residue : chain.residues) atoms += residue.bonds.size();
    }
    (void)atoms;
  }
}

void StructureBytesOneInput(const uint8_t* data, size_t size) {
  SB::FileHandle view(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data), size),
                      boost::filesystem::path());
  Molecular::Structure structure;
  try {
    SBSerialisation::ReadStructure(view, structure);
  } catch (const std::exception&) {
  }
  // Runs even when the first read threw, so the structure may be only partly filled here.
  try {
    view.Seek(0);
    SBSerialisation::ReadStructure(view, structure);  // over a filled structure
  } catch (const std::exception&) {
  }
}

}  // namespace VelmoraFuzz
