#pragma once
// The shader settings file of the external-control channel: one string
// record of the binary streams (a signed 32-bit little-endian length, then
// that many bytes) holding the render schemes as compact JSON on one line
// ending in a line feed. docs/formats/shader-settings-file.md describes it.
// Pure functions over bytes; any thread.

#include <cstddef>
#include <string>

#include <json/value.h>

namespace IPCDetail {

// Files larger than this are not read (no render-scheme document comes near
// it; a peer could name any file).
constexpr size_t kShaderSettingsFileMaxBytes = size_t(16) << 20;

// The whole file for a document: its length, then its compact JSON text and
// a line feed.
std::string EncodeShaderSettingsFile(const Json::Value& document);

// The document of a whole file's bytes. False, with the reason in `why` and
// `document` untouched, when the bytes are fewer than 4 or than the length
// announces, the length is negative, bytes follow the record, or the text is
// not one JSON value (nesting limited, nothing after it).
bool DecodeShaderSettingsFile(const std::string& bytes, Json::Value& document, std::string& why);

}  // namespace IPCDetail
