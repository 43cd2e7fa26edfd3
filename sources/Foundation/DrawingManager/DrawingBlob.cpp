// The "drawings" blob of the store. A unit of its own: it needs neither the
// scene nor the session.
#include <algorithm>
#include <cmath>
#include <string>

#include "Foundation/DrawingManager/DrawingManager.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

bool Finite(const DrawingManager::DrawingNode& node) {
  return std::isfinite(node.position.x) && std::isfinite(node.position.y) &&
         std::isfinite(node.position.z) && std::isfinite(node.width);
}

}  // namespace

std::string DrawingManager::EncodeDrawing(const Drawing& drawing) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "drawings");
  {
    SB::StreamWriter writer(file);
    SB::Serialize(writer, drawing);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

std::string DrawingManager::EncodeStroke(const Stroke& stroke) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "stroke");
  {
    SB::StreamWriter writer(file);
    SB::Serialize(writer, stroke);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

DrawingManager::Drawing DrawingManager::DecodeDrawing(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "drawings");
  SB::StreamReader reader(file);
  // The stream checks every count against the bytes left before it takes
  // the elements, so an inflated count throws instead of allocating.
  Drawing drawing;
  SB::Serialize(reader, drawing);
  for (Stroke& stroke : drawing)
    stroke.erase(std::remove_if(stroke.begin(), stroke.end(),
                                [](const DrawingNode& node) { return !Finite(node); }),
                 stroke.end());
  drawing.erase(std::remove_if(drawing.begin(), drawing.end(),
                               [](const Stroke& stroke) { return stroke.empty(); }),
                drawing.end());
  return drawing;
}
