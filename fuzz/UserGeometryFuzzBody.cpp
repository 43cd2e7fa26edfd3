/*
 * Parses arbitrary bytes as user geometry into a fresh renderer and aborts if the resulting vertex
 * pool or index lists are inconsistent. A stub core supplies the renderer that the parser fills
 * and the checks then inspect.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"

namespace VelmoraFuzz {

namespace {

// A core with a renderer and nothing else: Parse uses only the renderer.
class ParseCore : public IUserGeometryCore {
 public:
  GeometryRenderer* GetGeometryRenderer() override { return &renderer; }
  int GetMultiplayerState() override { return 0; }
  bool IsMultiplayerActiveState() override { return false; }
  int GetUserId() override { return 0; }
  uint32_t GetClientSlots() override { return 0; }
  void UpdateUserGeometry(const std::string&) override {}
  int GetNarrationState() override { return 0; }
  void ReadUserGeometryList(std::vector<std::string>&) override {}

  GeometryRenderer renderer{0};
};

}  // namespace

void UserGeometryParseOneInput(const uint8_t* data, size_t size) {
  // Built anew for each input, so no geometry carries over. It is declared before the sync object
  // that holds its address and therefore outlives it.
  ParseCore core;
  UserGeometrySync sync(&core);
  sync.Parse(std::string(reinterpret_cast<const char*>(data), size));
  const GeometryRenderer& r = core.renderer;
  // Every vertex read is closed, and no index points past the pool.
  if (static_cast<size_t>(r.GetFirstPendingVertex()) != r.GetVertices().size()) std::abort();
  if (r.GetVertices().size() > UserGeometrySync::kMaxParsedVertices) std::abort();
  // With three vertices only indices 0 to 2 pass; with an empty pool every list must be empty too.
  for (const std::vector<uint32_t>* list : {&r.GetPointIndices(), &r.GetLineIndices(),
                                            &r.GetGlowCylinderIndices(), &r.GetSphereIndices()})
    for (uint32_t index : *list)
      if (index >= r.GetVertices().size()) std::abort();
}

}  // namespace VelmoraFuzz
