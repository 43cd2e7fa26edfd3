#pragma once
// The scheme file's XML read into renders and global options, without GL
// (RenderSchemes::OpenSchemeFile builds the variants afterwards).
//
// Any thread; no shared state.

#include <cstddef>
#include <string>
#include <vector>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"

struct SchemeFileContent {
  std::vector<RenderSchemes::Render::Option> globalOptions;
  std::vector<RenderSchemes::Render> renders;  // no variants yet
};

// Parses the bytes of a scheme file. False, with the reason in `error`, when
// the XML is malformed (pugixml's status and offset), has no root element or
// lists no render; `content` is then left empty, so nothing half-read is used.
bool ParseSchemeFile(const char* data, size_t size, SchemeFileContent& content, std::string& error);
