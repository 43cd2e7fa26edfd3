#pragma once
// File names built from texts that come from files and peers (module names,
// presentation titles): reduced to one plain component, so a name can never
// reach another folder.

#include <string>

namespace SB {

// The text with every folder separator ('/', '\\'), drive colon and control
// character (below 0x20, and 0x7F) replaced by '_', and every ".." by "__";
// "." alone becomes "_". Other bytes, UTF-8 included, stay as they are. An
// empty text stays empty.
std::string SafeFileNameComponent(const std::string& text);

}  // namespace SB
