/*
 * Turns SWC text into a Graph and a Graph back into SWC text. The stream and file routes load the
 * text into memory and end in the ReadSWC that takes a NUL-terminated string; it sets a cursor,
 * calls ReadItem until that fails, then judges the result by where the cursor stopped and by
 * m_fieldFailed. The number readers move the same cursor and keep m_line right for the messages.
 * In the other direction Generator::Write folds the edge list into one parent per child, turns
 * surplus links round, looks for cycles and prints the vertices.
 */
#include "Foundation/SWCManager/SWCParser.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace SWCP {

namespace {

// Line breaks in [from, to): "\r\n", "\n" and a lone "\r" each end a line.
int32_t CountBreaks(const char* from, const char* to) {
  int32_t count = 0;
  for (const char* p = from; p < to; ++p) {
    if (*p == '\n') {
      ++count;
    } else if (*p == '\r') {
      ++count;
      if (p + 1 < to && p[1] == '\n') ++p;
    }
  }
  return count;
}

}  // namespace

void Parser::SkipBlanks() {
  while (*m_cursor == ' ' || *m_cursor == '\t') ++m_cursor;
}

// The breaks are counted before the cursor moves, because they lie between the old and the new
// position. They matter here since the white space skipped before a number includes line breaks,
// so one record may run over several lines.
void Parser::Advance(const char* to) {
  m_line += CountBreaks(m_cursor, to);
  m_cursor = to;
}

// The white space the C conversions skip before a number.
static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Plain decimal text ([-]digits, not starting with 0, which would be octal or
// hexadecimal) is read with from_chars, which gives the same value faster;
// everything else (signs, prefixes, out-of-range values, inf, nan, hexadecimal
// reals) goes to the C conversion itself.
bool Parser::ReadInteger(int64_t& value) {
  const char* start = m_cursor;
  while (IsSpace(*start)) ++start;
  const char* digits = start + (*start == '-' ? 1 : 0);
  // With base 0 the C conversion reads 017 as 15 and 0x1F as 31, so a leading 0 must not take this
  // path.
  if (*digits >= '1' && *digits <= '9') {
    const char* last = digits;
    while (*last >= '0' && *last <= '9') ++last;
    int64_t parsed = 0;
    const auto [end, error] = std::from_chars(start, last, parsed);
    // A number too large for 64 bits gives an error here and falls through to strtoll, which
    // returns the nearest limit: 99999999999999999999 becomes INT64_MAX.
    if (error == std::errc() && end == last) {
      value = parsed;
      Advance(end);
      SkipBlanks();
      return true;
    }
  }
  char* end = nullptr;
  long long parsed = std::strtoll(m_cursor, &end, 0);
  if (end == m_cursor) return false;
  value = parsed;
  Advance(end);
  SkipBlanks();
  return true;
}

bool Parser::ReadReal(double& value) {
  const char* start = m_cursor;
  while (IsSpace(*start)) ++start;
  const char* digits = start + (*start == '-' ? 1 : 0);
  if ((*digits >= '0' && *digits <= '9') ||
      (*digits == '.' && digits[1] >= '0' && digits[1] <= '9')) {
    const char* last = digits;
    // A sign belongs to the number only straight after e or E, so 1-2 stops after the 1. The range
    // may still be too long, as in 1.2.3; from_chars then ends after 1.2 and the cursor is put
    // there, not at last.
    while ((*last >= '0' && *last <= '9') || *last == '.' || *last == 'e' || *last == 'E' ||
           ((*last == '-' || *last == '+') && (last[-1] == 'e' || last[-1] == 'E')))
      ++last;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(start, last, parsed);
    // A hexadecimal prefix ("0x") is left for strtod.
    if (error == std::errc() && end != start && *end != 'x' && *end != 'X') {
      value = parsed;
      Advance(end);
      SkipBlanks();
      return true;
    }
  }
  char* end = nullptr;
  double parsed = std::strtod(m_cursor, &end);
  if (end == m_cursor) return false;
  value = parsed;
  Advance(end);
  SkipBlanks();
  return true;
}

bool Parser::ReadItem(Graph& graph) {
  SkipBlanks();
  if (*m_cursor == '\n') {
    ++m_cursor;
    ++m_line;
    return true;
  }
  if (*m_cursor == '\r') {
    ++m_cursor;
    if (*m_cursor == '\n') ++m_cursor;
    ++m_line;
    return true;
  }
  if (*m_cursor == '#') {
    const char* start = ++m_cursor;
    while (*m_cursor != '\0' && *m_cursor != '\r' && *m_cursor != '\n') ++m_cursor;
    graph.meta.emplace_back(start, m_cursor);
    if (*m_cursor == '\r') {
      ++m_cursor;
      if (*m_cursor == '\n') ++m_cursor;
      ++m_line;
    } else if (*m_cursor == '\n') {
      ++m_cursor;
      ++m_line;
    }
    return true;
  }

  Vertex vertex;
  // No message here: failing to find an id is also how the plain end of the text shows itself.
  // ReadSWC tells the two apart by the character under the cursor.
  if (!ReadInteger(vertex.id)) return false;
  int64_t type = 0;
  if (!ReadInteger(type)) {
    m_error << "Error at line: " << m_line
            << ", wrong type. You need to specify a type as an integer value.\n";
    // A record that breaks off at the end of the text leaves the cursor on the NUL, just as a
    // finished text does; this flag is what makes ReadSWC return false for it.
    m_fieldFailed = true;
    return false;
  }
  vertex.type = static_cast<int32_t>(type);
  if (!ReadReal(vertex.x) || !ReadReal(vertex.y) || !ReadReal(vertex.z)) {
    m_error << "Error at line: " << m_line
            << ", wrong coordinates. You need to specify coordinates as three double values.\n";
    m_fieldFailed = true;
    return false;
  }
  double radius = 0.0;
  if (!ReadReal(radius)) {
    m_error << "Error at line: " << m_line
            << ", wrong radius. You need to specify a radius as a float value.\n";
    m_fieldFailed = true;
    return false;
  }
  vertex.radius = static_cast<float>(radius);
  int64_t parent = 0;
  if (!ReadInteger(parent)) {
    m_error << "Error at line: " << m_line
            << ", wrong parent. You need to specify an id of a perent, or -1 if there is no "
               "parent.\n";
    m_fieldFailed = true;
    return false;
  }
  // Nothing is added until the seven fields are read, so a failed record leaves no vertex or edge
  // behind. The parent id is not looked up: it may come later in the text or not at all.
  graph.vertices.push_back(vertex);
  if (parent == -1) {
    graph.rootIDs.push_back(vertex.id);
  } else {
    graph.edges.push_back(Edge{parent, vertex.id});
  }
  return true;
}

bool Parser::ReadSWC(const char* text, Graph& graph) {
  // clear() on the stream resets its state flags, not its text, so earlier messages stay.
  m_error.clear();
  size_t lines = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') ++lines;
  }
  graph.rootIDs.clear();
  graph.vertices.clear();
  graph.edges.clear();
  graph.meta.clear();
  graph.vertices.reserve(lines + 1);
  graph.edges.reserve(lines + 1);

  m_line = 1;
  m_cursor = text;
  m_fieldFailed = false;
  while (ReadItem(graph)) {
  }
  // A record cut short at the end of the text (or at a NUL byte) is as
  // malformed as one cut short by a stray character: it is not in the graph.
  if (*m_cursor == '\0' && !m_fieldFailed) return true;
  if (*m_cursor != '\0') {
    m_error << "Error at line: " << m_line << ", unexpected symbol:" << *m_cursor << "\n";
  }
  return false;
}

bool Parser::ReadSWC(std::istream& in, Graph& graph) {
  std::string text;
  char block[4096];
  while (in.read(block, sizeof(block))) text.append(block, sizeof(block));
  // The read that ends the loop may still have delivered part of a block: of 5000 bytes the loop
  // appends 4096 and gcount() gives the other 904.
  text.append(block, static_cast<size_t>(in.gcount()));
  return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWCFromFile(const char* fileName, Graph& graph) {
  // A folder opens as a stream too, but gives no size and no bytes.
  std::error_code error;
  const bool folder = std::filesystem::is_directory(fileName, error);
  std::ifstream file;
  if (!folder) file.open(fileName, std::ios::binary | std::ios::ate);
  // The file was opened at its end, so tellg gives its size. An empty file has size 0 and parses
  // with success as an empty graph; -1 marks a failure.
  std::streamoff size = file.is_open() ? static_cast<std::streamoff>(file.tellg()) : -1;
  std::vector<char> buffer;
  if (size >= 0) {
    buffer.resize(static_cast<size_t>(size) + 1, '\0');
    file.seekg(0);
    if (!file.read(buffer.data(), size)) size = -1;
  }
  if (size < 0) {
    m_error.clear();
    m_error << "Error: Can not open file: " << fileName << "\n";
    return false;
  }
  return ReadSWC(buffer.data(), graph);
}

bool Generator::Write(std::ostream& out, const Graph& graph) {
  for (const std::string& line : graph.meta) out << "#" << line << "\n";

  std::map<int64_t, int64_t> parentOf;
  std::map<int64_t, int64_t> extraLinks;
  for (const Edge& edge : graph.edges) {
    if (parentOf.find(edge.idChild) == parentOf.end()) {
      parentOf[edge.idChild] = edge.idParent;
    } else {
      extraLinks[edge.idParent] = edge.idChild;
    }
  }

  bool cycle = false;
  // Every step reverses one link; a walk longer than all links twice over can
  // only be going round a cycle.
  const size_t stepLimit = 2 * (parentOf.size() + extraLinks.size()) + 2;
  // Turns a surplus link round: its parent takes the child as its own parent, and the links above
  // that parent are reversed in turn up to a root. With 3 under 1, 2 under 5 and a surplus link
  // from 2 to 3, the walk sets the parent of 2 to 3 and the parent of 5 to 2.
  for (const auto& [linkParent, linkChild] : extraLinks) {
    int64_t current = linkParent;
    int64_t newParent = linkChild;
    for (size_t step = 0;; ++step) {
      auto found = parentOf.find(current);
      if (found == parentOf.end()) {
        parentOf[current] = newParent;
        break;
      }
      if (current == linkChild || step > stepLimit) {
        cycle = true;
        break;
      }
      int64_t remembered = found->second;
      found->second = newParent;
      newParent = current;
      current = remembered;
    }
  }

  // Parents may still close a cycle no reversal passed through (each child
  // keeps one parent, yet 1->2->3->1 is no tree).
  if (!cycle) {
    std::map<int64_t, int> state;  // 1 on the current walk, 2 finished
    for (const auto& start : parentOf) {
      std::vector<int64_t> walk;
      int64_t id = start.first;
      for (;;) {
        int& seen = state[id];
        // Meeting an id of the current walk closes a ring; meeting a finished one ends the walk,
        // so no id is walked twice.
        if (seen == 1) cycle = true;
        if (seen != 0) break;
        seen = 1;
        walk.push_back(id);
        auto parent = parentOf.find(id);
        if (parent == parentOf.end()) break;
        id = parent->second;
      }
      for (int64_t visited : walk) state[visited] = 2;
      if (cycle) break;
    }
  }
  if (cycle)
    m_error << "Loop detected!"
            << "\n";

  char line[4096];
  for (const Vertex& vertex : graph.vertices) {
    auto parent = parentOf.find(vertex.id);
    long long parentID = parent == parentOf.end() ? -1LL : static_cast<long long>(parent->second);
    std::snprintf(line, sizeof(line), " %lld %d %.15g %.15g %.15g %.7g %lld\n",
                  static_cast<long long>(vertex.id), vertex.type, vertex.x, vertex.y, vertex.z,
                  static_cast<double>(vertex.radius), parentID);
    out << line;
  }
  return !cycle && static_cast<bool>(out);
}

bool Generator::Write(std::string& out, const Graph& graph) {
  std::stringstream text;
  bool result = Write(text, graph);
  out = text.str();
  return result;
}

bool Generator::WriteToFile(const char* fileName, const Graph& graph) {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    m_error.clear();
    m_error << "Error: Can not open file: " << fileName << "\n";
    return false;
  }
  std::stringstream text;
  bool result = Write(text, graph);
  const std::string all = text.str();
  file.write(all.data(), static_cast<std::streamsize>(all.size()));
  file.close();
  // Checked after close, because buffered bytes may fail to reach the file only then.
  if (!file) {
    m_error << "Error: Can not write file: " << fileName << "\n";
    return false;
  }
  return result;
}

}  // namespace SWCP
