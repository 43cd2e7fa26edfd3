/*
 * Turns model bytes into a scene tree in three steps: Load reads the whole file, LoadFromMemory
 * has it parsed into plain data, and Build makes the engine objects from that. Build prepares
 * materials and meshes first, because the nodes refer to them by index. The caller owns the
 * returned root, and a failure before Build yields a bare root carrying the flag instead of null.
 */
#include "SBFramework/SBScene/SBSceneReader.h"

#include <memory>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBScene/SBIMaterialFactory.h"
#include "SBFramework/SBScene/SBModelFile.h"
#include "SBFramework/SBScene/SBSceneBuild.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBShape.h"

namespace SB {

namespace {

std::shared_ptr<MeshShape> MakeMesh(ModelFile::Mesh& mesh, bool upload) {
  std::vector<VertexAttribute> layout;
  int offset = 0;
  // Offsets add up in the order of the calls, which must match the order of the floats in a
  // vertex. Position, normal and first UV start at bytes 0, 12 and 24 and take 32 bytes in all.
  auto add = [&](Shader::StandardSlot slot, int components) {
    layout.push_back({slot, components, offset});
    offset += components * static_cast<int>(sizeof(float));
  };
  add(Shader::A_POS, 3);
  if (mesh.layout & ModelFile::kNormal) add(Shader::A_NORMAL, 3);
  if (mesh.layout & ModelFile::kUV) add(Shader::A_UV, 2);
  if (mesh.layout & ModelFile::kUV2) add(Shader::A_UV2, 2);
  auto shape = std::make_shared<MeshShape>();
  // Moves the arrays out of the parsed mesh; its material index stays readable, and MakeNode still
  // needs it.
  shape->SetVertices(std::move(mesh.vertices), ModelFile::FloatsPerVertex(mesh.layout),
                     std::move(layout));
  if (mesh.indexSize == 2)
    shape->SetIndices16(std::move(mesh.indices16));
  else
    shape->SetIndices32(std::move(mesh.indices32));
  if (upload) shape->Upload();
  return shape;
}

// Shared input of the MakeNode recursion. Both lists use the indices of the parsed data, which
// must outlive this struct because only a pointer to it is kept. A material entry may be null.
struct Built {
  std::vector<std::shared_ptr<MeshShape>> meshes;
  std::vector<std::shared_ptr<MaterialInstance>> materials;
  const ModelFile::Data* data;
  int flag;
};

std::unique_ptr<SceneNode> MakeNode(const ModelFile::Node& source, const Built& built) {
  auto node = std::make_unique<SceneNode>(source.name);
  node->SetLocalTransform(source.transform);
  node->SetVisible(source.visible);
  node->SetMaterialSetting(built.flag);
  for (int32_t reference : source.meshes) {
    RenderProxy proxy;
    // Indexed without a range check, so the references must have been checked by the parser. Nodes
    // naming the same mesh share one shape.
    proxy.SetMesh(built.meshes[static_cast<size_t>(reference)]);
    const int32_t material = built.data->meshes[static_cast<size_t>(reference)].material;
    if (material >= 0) proxy.SetMaterial(built.materials[static_cast<size_t>(material)]);
    // A part whose diffuse channel is a colour, not a texture, is drawn in
    // that colour (the lit-colour program takes the proxy's colour).
    if (material >= 0 && static_cast<size_t>(material) < built.data->materials.size()) {
      const auto& channels = built.data->materials[static_cast<size_t>(material)].description.channels;
      // Glass with an opacity above 0.8 leaves the proxy's colour list empty, which reads as
      // white. In the other case a diffuse red of 0.5 is stored as about 0.218, since SetColor
      // makes it linear.
      const bool glass = channels.size() > 8 && channels[8].kind == SceneReader::kColor &&
                         channels[8].color.a > 0.8f;
      if (!glass && channels.size() > 2 && channels[2].kind == SceneReader::kColor)
        proxy.SetColor(channels[2].color);
    }
    node->GetRenderProxies().push_back(std::move(proxy));
  }
  for (const ModelFile::Node& child : source.children)
    node->AddChild(MakeNode(child, built).release());
  return node;
}

}  // namespace

SceneNode* SceneReader::Load(const std::string& path, int flag) {
  FileHandle file = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Missing file: %s", path.c_str());
    auto root = std::make_unique<SceneNode>("root");
    root->SetMaterialSetting(flag);
    return root.release();
  }
  const size_t size = file.GetSize();
  std::vector<uint8_t> bytes(size);
  size_t read = 0;
  // An empty file skips the read and is left for the parser to judge. A short read counts as a
  // failure even when Read reports success.
  if (size && (!file.Read(reinterpret_cast<char*>(bytes.data()), size, &read) || read != size)) {
    Print(LOG_ERROR, "Model file %s is damaged: %s", path.c_str(), "it could not be read whole");
    auto root = std::make_unique<SceneNode>("root");
    root->SetMaterialSetting(flag);
    return root.release();
  }
  return LoadFromMemory(bytes.data(), bytes.size(), path, flag);
}

SceneNode* SceneReader::LoadFromMemory(const uint8_t* bytes, size_t size, const std::string& name,
                                       int flag) {
  ModelFile::Data data;
  std::string reason;
  if (!ModelFile::Parse(bytes, size, data, reason)) {
    Print(LOG_ERROR, "Model file %s is damaged: %s", name.c_str(), reason.c_str());
    auto root = std::make_unique<SceneNode>("root");
    root->SetMaterialSetting(flag);
    return root.release();
  }
  return SceneBuild::Build(data, name, flag, m_factory, true);
}

SceneNode* SceneBuild::Build(ModelFile::Data& data, const std::string& name, int flag,
                             IMaterialFactory* factory, bool uploadMeshes) {
  auto root = std::make_unique<SceneNode>("root");
  root->SetMaterialSetting(flag);
  Built built{{}, {}, &data, flag};
  // Sized up front with nulls, so the indices stay aligned when the factory is absent or fails for
  // one material.
  built.materials.resize(data.materials.size());
  if (!factory && !data.materials.empty())
    Print(LOG_WARNING, "Model %s: no material factory; it loads without materials", name.c_str());
  for (size_t i = 0; i < data.materials.size() && factory; ++i) {
    const ModelFile::Material& material = data.materials[i];
    built.materials[i] = factory->CreateMaterial(material.description, material.name);
    if (!built.materials[i])
      Print(LOG_WARNING, "Model %s: no material instance for %s", name.c_str(),
            material.name.c_str());
  }
  built.meshes.reserve(data.meshes.size());
  // Held by shared pointers, so a shape that no node refers to is freed when built goes out of
  // scope.
  for (ModelFile::Mesh& mesh : data.meshes) built.meshes.push_back(MakeMesh(mesh, uploadMeshes));
  for (const ModelFile::Node& node : data.nodes) root->AddChild(MakeNode(node, built).release());
  return root.release();
}

}  // namespace SB
