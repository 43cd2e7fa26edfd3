#include "SBFramework/SBFileSystem/SBSafeFileName.h"

namespace SB {

std::string SafeFileNameComponent(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
    name.replace(at, 2, "__");
  if (name == ".") name = "_";
  return name;
}

}  // namespace SB
