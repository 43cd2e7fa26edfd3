// The decoration records and the drawing blob over arbitrary bytes.

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "FuzzBodies.h"
#include "FuzzScratchStore.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

// The inner scope destroys the writer before the file's bytes are copied into the returned string.
template <class R>
std::string Encode(const R& record) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "record");
  {
    SB::StreamWriter writer(file);
    SB::Records::Serialize(writer, record);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

}  // namespace

// Loads a known good store first, then adds the input and loads again, so the second load can be
// judged against the first. kind indexes prefixes, so it must be 0, 1 or 2.
int VelmoraFuzz::DecorationRecordOneInput(int kind, const uint8_t* data, size_t size) {
  static ScratchStore store("decorations");
  static DecoratorToolManager manager;
  const char* prefixes[3] = {
      "default::arrowDecorations::", "default::boxDecorations::", "default::arrows::"};
  const std::string key = std::string(prefixes[kind]) + "7";
  // The store and the manager outlive the call, so the previous input's records must go first or
  // the counts of one checked below would not hold.
  store.db.DeleteExperimentKeysWithPrefix("");
  // One good record of each kind stands before the input, so that a refusal
  // has something to keep.
  store.db.PutValue("default::arrowDecorations::0", Encode(DecoratorToolManager::Arrow()));
  store.db.PutValue("default::boxDecorations::0", Encode(DecoratorToolManager::Box()));
  manager.InjectDB(store.db);
  if (manager.GetArrowContainer().size() != 1 || manager.GetBoxContainer().size() != 1)
    std::abort();
  if (!store.db.PutValue(key.c_str(), std::string(reinterpret_cast<const char*>(data), size)))
    return 0;
  // Kind 2 differs from kind 0 only in its key prefix; both are held to the arrow's size.
  const size_t full = kind == 1 ? DecoratorToolManager::Box::kEncodedSize
                                : DecoratorToolManager::Arrow::kEncodedSize;
  try {
    manager.InjectDB(store.db);
  } catch (const std::runtime_error&) {
    // With a full size of N, an input of N - 1 bytes has to be refused, while one of N or more has
    // to load.
    if (size >= full) std::abort();  // a whole record was refused
    if (manager.GetArrowContainer().size() != 1 || manager.GetBoxContainer().size() != 1)
      std::abort();  // a refusal lost what was loaded
    return 0;
  }
  // An empty value counts as no record; a short one must never be taken.
  if (size > 0 && size < full) std::abort();
  return 0;
}

// Only std::runtime_error counts as a refusal; another exception type leaves the function.
int VelmoraFuzz::DrawingBlobOneInput(const uint8_t* data, size_t size) {
  DrawingManager::Drawing drawing;
  try {
    drawing = DrawingManager::DecodeDrawing(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const DrawingManager::Stroke& stroke : drawing) {
    if (stroke.empty()) std::abort();
    for (const DrawingManager::DrawingNode& node : stroke)
      if (!std::isfinite(node.position.x) || !std::isfinite(node.position.y) ||
          !std::isfinite(node.position.z) || !std::isfinite(node.width))
        std::abort();
  }
  // This second decode stands outside the try block, so refusing bytes that EncodeDrawing produced
  // ends the run instead of passing as a refusal. The checks after it compare the number of
  // strokes, then the nodes in each.
  const DrawingManager::Drawing again =
      DrawingManager::DecodeDrawing(DrawingManager::EncodeDrawing(drawing));
  if (again.size() != drawing.size()) std::abort();
  for (size_t i = 0; i < again.size(); ++i)
    if (again[i].size() != drawing[i].size()) std::abort();
  return 0;
}
