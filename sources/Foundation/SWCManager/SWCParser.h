#pragma once
// SWC text (one node per line: id, type, x, y, z, radius, parent id; "#"
// starts a comment) read into and written from an SWCP::Graph, for the host.
// Each object keeps every message it ever wrote in its own error buffer;
// GetErrorMessage returns them all.

#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "Foundation/SWCManager/SWCGraph.h"

namespace SWCP {

class Parser {
 public:
  // Reads the whole stream (in 4,096-byte blocks), then parses it.
  bool ReadSWC(std::istream& in, Graph& graph);
  // Parses NUL-terminated text. The graph's content is replaced, also on
  // failure, when it holds what was read before the failure. False when a
  // character starts no item or a record is malformed or cut short.
  bool ReadSWC(const char* text, Graph& graph);
  // Reads the file in one piece; a NUL byte inside it ends the text.
  bool ReadSWCFromFile(const char* fileName, Graph& graph);
  std::string GetErrorMessage() const { return m_error.str(); }

 private:
  // One empty line, comment or record from the cursor; false when none could
  // be read (a malformed record writes its message first and sets
  // m_fieldFailed).
  bool ReadItem(Graph& graph);
  // Skips spaces and tabs.
  void SkipBlanks();
  // Moves the cursor to `to`, counting the line breaks passed.
  void Advance(const char* to);
  bool ReadInteger(int64_t& value);
  bool ReadReal(double& value);

  const char* m_cursor = nullptr;
  int32_t m_line = 1;
  bool m_fieldFailed = false;
  std::stringstream m_error;
};

class Generator {
 public:
  // Writes meta lines as comments, then one line per vertex in list order
  // with the parent its edges give (-1 without one). An edge whose child
  // already has a parent is reversed into the tree. False, with "Loop
  // detected!" in the error buffer, when the edges close a cycle; the text is
  // still written.
  bool Write(std::ostream& out, const Graph& graph);
  // The same into the string (its content is replaced).
  bool Write(std::string& out, const Graph& graph);
  bool WriteToFile(const char* fileName, const Graph& graph);
  std::string GetErrorMessage() const { return m_error.str(); }

 private:
  std::stringstream m_error;
};

}  // namespace SWCP
