#pragma once
// The free-hand drawings of one project: for each of the 32 session user
// slots a list of strokes, each a list of nodes (position, brush normal,
// colour, width, stroke id, action, brush mode), with whole-stroke undo and
// redo, per-hand colour and brush settings for the drawing tool, the nodes
// other participants stream through world-state section 27, and the
// per-frame ribbon geometry drawn with the flat lit brush program.
//
// Store: the local drawing under "<experiment>::drawings" (layout in
// docs/formats/metadata-store.md). It is loaded into and stored from the
// local participant's slot (0 outside a session), never while a session is
// active, and in demo mode as well. Each stroke is encoded once, when it
// enters the drawing; a change hands the encoded strokes to the store
// writer, which writes the blob on its own thread. FlushStore waits for it.
//
// Geometry: each frame Update adds every committed stroke and the drawing
// tool adds the stroke being painted; Draw renders them once per view (one
// draw call per stroke, streamed through one buffer object), and the
// application empties them with ClearFrameGeometry after the last view.
//
// Engine thread only; the constructor and Draw need the engine's GL context.

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/DrawingManager/DrawingStoreWriter.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "serialisation/SBRecords.h"

class Core;
namespace SB {
class Camera;
class Shader;
class StreamReader;
class StreamWriter;
}  // namespace SB

class DrawingManager {
 public:
  using DrawingNode = SB::Records::DrawingNode;
  using Stroke = std::vector<DrawingNode>;
  using Drawing = std::vector<Stroke>;

  static constexpr int kUserSlots = 32;
  static constexpr int kPaletteSize = 8;
  // Node actions.
  enum Action : int32_t { None = 0, Add = 1, Erase = 2, Clear = 3 };

  // The vertex of the per-frame geometry (32 bytes).
  struct BrushVertex {
    glm::vec3 position;
    float width;
    glm::vec3 normal;
    uint8_t color[4];
  };
  static_assert(sizeof(BrushVertex) == 32, "the brush program reads 32-byte vertices");

  // With a core that has GL, builds the colour textures and asks for the
  // brush program; without one the manager only stores and applies nodes.
  explicit DrawingManager(Core* core);
  ~DrawingManager();
  DrawingManager(const DrawingManager&) = delete;
  DrawingManager& operator=(const DrawingManager&) = delete;

  // ---- Store ----
  // Takes the store and loads the stored drawing into the local slot. A
  // stored blob that cannot be read whole throws the stream's error and
  // leaves the drawings as they were.
  void InjectDB(ProjectIO::DBAccessor db);
  // The drawing blob: an Int stroke count, per stroke an Int node count and
  // its 50-byte nodes. Decode throws the stream's error for a blob shorter
  // than its counts promise, and drops nodes whose position or width is not
  // finite (and strokes left empty).
  static std::string EncodeDrawing(const Drawing& drawing);
  static Drawing DecodeDrawing(const std::string& bytes);
  // One stroke as the blob holds it: its Int node count and its nodes.
  static std::string EncodeStroke(const Stroke& stroke);
  // Returns once every change made so far is in the store. The project
  // calls it before its store closes; InjectDB and the destructor do too.
  void FlushStore();

  // ---- The local drawing ----
  // Changes go through the members below, which keep the encoded strokes
  // in step.
  const Drawing& GetLocalUserDrawing() const;
  void SetLocalUserDrawing(const Drawing& drawing);
  void AddStroke(const Stroke& stroke);
  // An index that names no stroke of the local slot is logged and ignored.
  void DeleteStroke(int index);
  void Undo();
  void Redo();
  void ClearDrawings(bool dontStore);
  const Drawing& GetUserDrawing(int slot) const { return m_userDrawings[slot]; }
  const Drawing& GetUndoneStrokes() const { return m_undoneStrokes; }

  // ---- Session ----
  void ReceiveWorldStateDrawings();
  void Update(float dt);

  // ---- Per-frame geometry ----
  void AddVertex(const glm::vec3& position, float width, const glm::ivec3& rgb,
                 const glm::vec3& normal);
  void AddVertexRGBA(const glm::vec3& position, float width, const glm::ivec4& rgba,
                     const glm::vec3& normal);
  void CloseStroke();
  void PushStrokeBrushMode(int mode);
  void ClearFrameGeometry();
  void Draw(SB::Camera* camera);
  void Draw(SB::Camera* camera, const glm::mat4& model);
  size_t GetFrameStrokeCount() const { return m_strokeVertices.size(); }
  const std::vector<BrushVertex>& GetFrameVertices(size_t stroke) const {
    return m_strokeVertices[stroke];
  }

  // ---- Hand settings (true: the primary hand) ----
  int GetColorIndex(bool primary) const { return m_colorIndex[Hand(primary)]; }
  void SetColorIndex(int index, bool primary) { m_colorIndex[Hand(primary)] = index; }
  void SelectColorWrapped(int index, bool primary);
  int GetPreviousColorIndex(bool primary) const { return m_previousColorIndex[Hand(primary)]; }
  void SetPreviousColorIndex(int index, bool primary) {
    m_previousColorIndex[Hand(primary)] = index;
  }
  glm::ivec3 GetColor(bool primary) const;
  SB::TexturePtr GetColorTexture(bool primary) const;
  int GetBrushType(bool primary) const { return m_brushType[Hand(primary)]; }
  void SetBrushType(int type, bool primary) { m_brushType[Hand(primary)] = type; }
  std::pair<bool, bool> GetColorMenuFlags() const { return m_colorMenuFlags; }
  void SetColorMenuFlags(std::pair<bool, bool> flags) { m_colorMenuFlags = flags; }
  const std::vector<glm::ivec3>& GetPalette() const { return m_palette; }

 private:
  static int Hand(bool primary) { return primary ? 0 : 1; }
  // The colour textures and the brush program (with GL only).
  void InitGraphics();
  void LoadShader();
  int LocalSlot() const;
  int UserId() const;
  bool InSession() const;
  void StoreSlot(int slot);
  // The encoded strokes follow one slot's drawing; any change they cannot
  // follow drops them, and the next store encodes the drawing anew.
  void DropEncodedStrokes() {
    m_encodedSlot = -1;
    m_encodedStrokes.clear();
  }
  void EncodeAllStrokes(int slot);
  // After a stroke was appended to the slot's drawing.
  void EncodeAppendedStroke(int slot);
  void SendClearNode();
  void EmptyAllSlots();
  // Streams the frame's geometry into the buffer objects when it changed
  // since the last upload.
  void Upload();

  Core* m_core;
  ProjectIO::DBAccessor m_db;
  std::vector<Drawing> m_userDrawings;
  Drawing m_undoneStrokes;
  std::vector<DrawingNode> m_lastAppliedNodes;
  std::pair<bool, bool> m_colorMenuFlags{false, false};
  std::vector<glm::ivec3> m_palette;
  int m_colorIndex[2] = {0, 0};
  std::vector<std::vector<BrushVertex>> m_strokeVertices;
  std::vector<std::vector<uint32_t>> m_strokeIndices;
  std::vector<int> m_strokeBrushModes;
  int m_currentStroke = 0;
  SB::Shader* m_shader = nullptr;
  uint64_t m_shaderGeneration = 0;
  std::vector<SB::TexturePtr> m_colorTextures;
  int m_brushType[2] = {1, 1};
  int m_previousColorIndex[2] = {0, 0};
  // The stream buffers: one vertex array, vertex buffer and index buffer,
  // refilled (orphaned first) whenever the frame's geometry changed.
  uint32_t m_vao = 0;
  uint32_t m_vbo = 0;
  uint32_t m_ibo = 0;
  bool m_geometryDirty = true;
  // Per closed stroke of the upload: first vertex and first index.
  std::vector<uint32_t> m_uploadedFirstVertex;
  std::vector<size_t> m_uploadedFirstIndex;
  int m_encodedSlot = -1;
  std::vector<DrawingStoreWriter::EncodedStroke> m_encodedStrokes;
  // Last member: it is flushed and joined before anything it reads goes.
  DrawingStoreWriter m_storeWriter;
};
