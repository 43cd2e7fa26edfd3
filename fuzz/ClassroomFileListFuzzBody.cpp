// The classroom sync's reading of a published file list (a server's JSON)
// and its key-to-path resolver over arbitrary bytes: every key it accepts
// must name a path strictly inside its teacher's area (aborts otherwise).
// Shared by the fuzz target and the unit test that replays its inputs.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ClassroomFileListFuzzBody.h"
#include "Multiplayer/ClassroomFileSync.h"

namespace {

void CheckAccepted(const ClassroomFileSync::KeyPath& path) {
  if (path.teacher.empty() || path.relative.empty()) std::abort();
  const std::string whole = path.teacher + "/" + path.relative;
  if (whole.find('\0') != std::string::npos || whole.find('\\') != std::string::npos ||
      whole.find(':') != std::string::npos || whole.front() == '/' || whole.back() == '/')
    std::abort();
  size_t start = 0;
  for (;;) {
    const size_t slash = whole.find('/', start);
    const std::string component = whole.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") std::abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

}  // namespace

void ClassroomFileListFuzzBody(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ClassroomFileSync::KeyPath path;
  std::string error;
  if (ClassroomFileSync::ResolveKey(text, path, error)) CheckAccepted(path);

  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value list;
  if (!reader->parse(text.data(), text.data() + text.size(), &list, &error)) return;
  for (const auto& [key, checksum] : ClassroomFileSync::ReadFileList(list)) {
    CheckAccepted(key);
    (void)checksum;
  }
}
