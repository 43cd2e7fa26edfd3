/*
 * Runs the mesh importers on arbitrary bytes, one function per format. The FBX and GLB bodies
 * parse from memory and then read the accepted data, while the OBJ, STEP and NG bodies first write
 * the bytes under a path unique to the process, since those loaders take a path. These three pass
 * a database accessor that is not opened here and a folder that is not created here, so an import
 * has no place to store its result.
 */
#include <tiny_gltf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GlbAccessors.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "platform/FBX/FbxScene.h"

namespace VelmoraFuzz {

void MeshFbxOneInput(const uint8_t* data, size_t size) {
  FBX::Scene scene;
  std::string why;
  if (!FBX::ReadScene(data, size, scene, why)) return;
  // Touch what was accepted: every triangle names a corner it has.
  double sum = 0;
  for (const FBX::Mesh& m : scene.meshes) {
    // A bad index makes at() throw, and nothing here catches it. Corner 4 reads positions[12], the
    // first of its three coordinates.
    for (uint32_t t : m.triangles) sum += m.positions.at(3 * size_t(t));
    // A material of -1 becomes a huge size_t, so it fails as well.
    for (int k : m.materials) sum += scene.materials.at(size_t(k)).diffuseTexture;
  }
  volatile double keep = sum;
  (void)keep;
}

namespace {

// A folder of this process for the files of one input, made once and
// removed at exit.
struct MeshScratchFolder {
  MeshScratchFolder()
      : path(std::filesystem::temp_directory_path() /
             ("mesh-import-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path / "model");
  }
  ~MeshScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  std::filesystem::path path;
};

const std::filesystem::path& MeshScratch() {
  static const MeshScratchFolder folder;
  return folder.path;
}

void WriteWhole(const std::filesystem::path& file, const char* data, size_t size) {
  // Truncation keeps the tail of a longer previous input out of this one, and the stream closes on
  // return, before a loader opens the file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

void MeshObjOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path model = MeshScratch() / "model";
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find(kObjMaterialSeparator);
  WriteWhole(model / "m.obj", text.data(), cut == std::string::npos ? text.size() : cut);
  std::error_code ignored;
  if (cut == std::string::npos) {
    // The .mtl of an earlier input must not be paired with this .obj.
    std::filesystem::remove(model / "m.mtl", ignored);
  } else {
    const size_t from = cut + std::strlen(kObjMaterialSeparator);
    WriteWhole(model / "m.mtl", text.data() + from, text.size() - from);
  }
  ProjectIO::DBAccessor closed;
  SurfaceMesh mesh("fuzz");
  // With the accessor closed there is nothing to import into, so reporting success aborts.
  if (mesh.LoadOBJ(model / "m.obj", closed, MeshScratch() / "none")) std::abort();
  // Whatever the model names, the import writes nothing anywhere.
  if (std::filesystem::exists(MeshScratch() / "none")) std::abort();
}

void MeshStepOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = MeshScratch() / "m.step";
  WriteWhole(file, reinterpret_cast<const char*>(data), size);
  ProjectIO::DBAccessor closed;
  SurfaceMesh mesh("fuzz");
  if (mesh.LoadSTEP(file, closed, MeshScratch() / "none")) std::abort();
  if (std::filesystem::exists(MeshScratch() / "none")) std::abort();
}

void MeshNgOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                            ("mesh-ng-fuzz-" + std::to_string(::getpid()) + ".ng");
  {
    // Scoped so that the file is flushed and closed before LoadNG reads it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ProjectIO::DBAccessor closed;
  SurfaceMesh mesh("fuzz");
  mesh.LoadNG(file, closed, std::filesystem::temp_directory_path() / "mesh-ng-fuzz-none");
}

namespace {
// These callbacks keep tinygltf off the disk: no file exists, reads and writes fail, and paths
// come back unchanged.
bool NoFile(const std::string&, void*) { return false; }
std::string Same(const std::string& p, void*) { return p; }
bool NoRead(std::vector<unsigned char>*, std::string*, const std::string&, void*) { return false; }
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
  return false;
}
bool NoImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
             const unsigned char*, int, void*) {
  // Reports success without decoding, so a bad picture does not stop the load before the accessors
  // are reached.
  return true;
}
}  // namespace

void MeshGlbOneInput(const uint8_t* data, size_t size) {
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&NoFile, &Same, &NoRead, &NoWrite, nullptr});
  loader.SetImageLoader(&NoImage, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  if (!MeshImport::LoadGlbFromMemory(loader, model, err, warn, data, size, "")) return;
  std::vector<uint32_t> indices;
  std::vector<float> floats;
  std::vector<uint8_t> colors;
  std::string why;
  for (const auto& mesh : model.meshes) {
    if (mesh.primitives.empty()) continue;
    const auto& p = mesh.primitives[0];
    // The accessor number is -1 when the primitive has no indices, and is passed on as it is.
    MeshImport::ReadGlbIndices(model, p.indices, indices, why);
    for (const auto& [name, accessor] : p.attributes) {
      floats.clear();
      // Every attribute goes through both the float and the colour reader whatever its name, so
      // accessors of unexpected types reach them.
      MeshImport::ReadGlbFloats(model, accessor, name == "TEXCOORD_0" ? 2 : 3, floats, why);
      MeshImport::ReadGlbColors(model, accessor, colors, why);
    }
  }
}

}  // namespace VelmoraFuzz
