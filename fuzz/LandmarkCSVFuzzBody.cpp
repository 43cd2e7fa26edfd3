/*
 * Splits the text into lines, each line into fields, and then gives the whole text to the row
 * reader. The first two stages are checked by byte counts and against Boost's tokenizer, the last
 * by the ids and grid sizes of what it returns. A refusal by exception is an accepted outcome at
 * the field and row stages, provided it leaves no partial import.
 */
#include "LandmarkCSVFuzzBody.h"

#include <cstdlib>
#include <exception>
#include <string>

#include <boost/tokenizer.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"

namespace VelmoraFuzz {

int LandmarkCSVOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitCSVLines(text);
  if (lines.empty()) std::abort();
  // Every byte but the unquoted carriage returns and line feeds is kept.
  size_t kept = 0;
  for (const std::string& line : lines) kept += line.size();
  size_t dropped = 0;
  bool quoted = false;
  for (char c : text) {
    // The quote state runs on across line ends, and a doubled quote flips it twice. A quoted a,
    // line feed, b followed by a line feed is 6 bytes: 5 kept, 1 dropped.
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\r' || c == '\n')) ++dropped;
  }
  if (kept + dropped != text.size()) std::abort();
  for (const std::string& line : lines) {
    // Without a doubled quote the fields are Boost's escaped list fields.
    std::vector<std::string> boost;
    bool boostThrew = false;
    try {
      const boost::escaped_list_separator<char> separator('\\', ',', '"');
      const boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
      boost.assign(tokens.begin(), tokens.end());
    } catch (const std::exception&) {
      boostThrew = true;
    }
    std::vector<std::string> fields;
    bool threw = false;
    try {
      fields = SplitCSVFields(line);
      // Only an empty line may give no fields; abort raises no exception, so the handler below
      // cannot swallow it.
      if (line.empty() != fields.empty()) std::abort();
    } catch (const std::exception&) {
      threw = true;  // a misplaced escape: refused by name
    }
    // Both splitters must refuse the same lines as well as agree on the fields.
    if (line.find("\"\"") == std::string::npos && (threw != boostThrew || fields != boost))
      std::abort();
  }
  LandmarkManager::CSVImport imported;
  try {
    if (!LandmarkManager::ParseCSV(text, ProjectIO::CoordinateFrame(), imported)) return 0;
  } catch (const std::exception&) {
    // The import is declared outside the try so that it can still be inspected after a throw.
    if (!imported.points.empty() || !imported.patches.empty()) std::abort();  // nothing half-read
    return 0;
  }
  for (size_t i = 0; i < imported.points.size(); ++i)
    if (imported.points[i].id != static_cast<int64_t>(i) + 1) std::abort();
  for (const LandmarkManager::PatchLandmark& patch : imported.patches) {
    // A 3 by 4 patch needs 12 cells or none; both factors are widened before they are multiplied.
    const size_t cells = static_cast<size_t>(patch.TotalX()) * static_cast<size_t>(patch.TotalY());
    if (!patch.grid.empty() && patch.grid.size() != cells) std::abort();
  }
  return 0;
}

}  // namespace VelmoraFuzz
