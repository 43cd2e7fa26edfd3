// The PDB manager's per-frame drawing (Update) of 2XHE (Biopython's copy,
// about 6,700 atoms) into a geometry renderer, with interaction on (the atom
// handles are placed every frame) and off, against the same atoms and bonds
// handed to the renderer by a bare loop (the least the drawing can cost).
// Target: below 2 ms per frame on llvmpipe. Each figure is the median of
// the runs; the load is printed beside them. Runs itself under xvfb-run
// without a display.

#include <cstdio>
#include <filesystem>
#include <string>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/PDBManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

std::string EncodeStructure(const Molecular::Structure& structure) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SBSerialisation::WriteStructure(handle, structure);
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "PDBManagerBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("pdb", VELMORA_RESOURCES);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  const std::string cif = (root / "2XHE.cif").string();
  if (std::system(
          ("gzip -dc /usr/share/doc/python-biopython-doc/Tests/PDB/2XHE.cif.gz > '" + cif + "'")
              .c_str()) != 0) {
    std::fprintf(stderr, "PDBManagerBench: python-biopython-doc's 2XHE.cif.gz is missing\n");
    return 1;
  }
  Molecular::MMCIFStructureParser parser;
  const Molecular::Structure* parsed = parser.Parse(cif);
  if (!parsed) return 1;

  ProjectIO::DBAccessor db;
  db.SetDBPath((root / "db").string());
  leveldb::Options options;
  options.create_if_missing = true;
  db.Open(options);
  db.PutValue("default::pdb::2XHE", std::string(64, '\0'));
  db.PutValue("default::embeddedPDBs::2XHE", EncodeStructure(*parsed));

  size_t atoms = 0, bonds = parsed->bonds.size();
  for (const auto& chain : parsed->chains) {
    atoms += chain.atoms.size();
    for (const auto& residue : chain.residues) bonds += residue.bonds.size();
  }
  GeometryRenderer renderer;
  for (bool interaction : {true, false}) {
    ConfigManager::SetBoolVariable("enablePDBInteraction", interaction);
    PDBManager manager(nullptr);
    manager.InjectDB(db);
    manager.Update(&renderer, nullptr);
    const double update = BenchMedianSeconds([&] {
      renderer.Clear(false);
      manager.Update(&renderer, nullptr);
    });
    const double bare = BenchMedianSeconds([&] {
      renderer.Clear(false);
      for (const auto& chain : parsed->chains) {
        for (const auto& residue : chain.residues) {
          for (const auto& bond : residue.bonds) {
            renderer.AddVertex(bond.second.position, 0.03f, glm::ivec3(35));
            renderer.AddVertex(bond.first.position, 0.03f, glm::ivec3(35));
            renderer.AddCylinderStrip();
          }
        }
        for (const auto& atom : chain.atoms)
          renderer.AddVertex(atom.position, 0.3f, glm::ivec3(35));
        renderer.AddSpheres();
      }
    });
    std::printf(
        "PDBManager::Update, 2XHE (%zu atoms, %zu bonds), interaction %s: %.3f ms per frame; "
        "bare loop over the same atoms and bonds %.3f ms; load %s\n",
        atoms, bonds, interaction ? "on" : "off", update * 1e3, bare * 1e3,
        BenchLoadAverage().c_str());
  }
  db.Close();
  std::filesystem::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
