#include "Foundation/SWCManager/SWCHOC.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "ConfigSettings/ConfigManager.h"

namespace {

// The pieces of "swcTypes": "<number>:<name>" items separated by ";".
std::vector<std::pair<int32_t, std::string>> TypeItems() {
  std::vector<std::pair<int32_t, std::string>> items;
  std::stringstream all(ConfigManager::GetStringVariable("swcTypes"));
  for (std::string item; std::getline(all, item, ';');) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    try {
      items.emplace_back(std::stoi(item.substr(0, colon)), item.substr(colon + 1));
    } catch (const std::logic_error&) {
      // An item without a number names no type.
    }
  }
  return items;
}

// Words HOC reserves or defines before any file runs, and the names this
// writer itself declares: a section list under one of them would redefine
// the language or the file's own objects.
const std::set<std::string>& ReservedNames() {
  static const std::set<std::string> names = {"if",
                                              "else",
                                              "while",
                                              "for",
                                              "break",
                                              "continue",
                                              "return",
                                              "stop",
                                              "local",
                                              "strdef",
                                              "double",
                                              "objref",
                                              "objectvar",
                                              "proc",
                                              "func",
                                              "obfunc",
                                              "iterator",
                                              "iterator_statement",
                                              "begintemplate",
                                              "endtemplate",
                                              "public",
                                              "external",
                                              "new",
                                              "create",
                                              "access",
                                              "connect",
                                              "insert",
                                              "uninsert",
                                              "forall",
                                              "forsec",
                                              "ifsec",
                                              "print",
                                              "delete",
                                              "read",
                                              "debug",
                                              "depvar",
                                              "eqn",
                                              "em",
                                              "help",
                                              "parallel",
                                              "setpointer",
                                              "this",
                                              "NULLobject",
                                              "sections",
                                              "Section",
                                              "SectionList",
                                              "SectionRef",
                                              "system",
                                              "execute",
                                              "execute1",
                                              "xopen",
                                              "load_file",
                                              "load_proc",
                                              "load_func",
                                              "load_template",
                                              "quit",
                                              "chdir",
                                              "getcwd",
                                              "printf",
                                              "sprintf",
                                              "fprint",
                                              "nrnpython",
                                              "pt3dadd",
                                              "pt3dclear",
                                              "pt3dinsert",
                                              "pt3dremove",
                                              "pt3dchange",
                                              "pt3dconst",
                                              "pt3dstyle",
                                              "define_shape",
                                              "topology",
                                              "secname",
                                              "sectionname",
                                              "distance",
                                              "disconnect",
                                              "PI",
                                              "E",
                                              "GAMMA",
                                              "DEG",
                                              "PHI",
                                              "FARADAY",
                                              "R",
                                              "Avogadro",
                                              "sin",
                                              "cos",
                                              "atan",
                                              "atan2",
                                              "exp",
                                              "log",
                                              "log10",
                                              "sqrt",
                                              "int",
                                              "abs",
                                              "tanh",
                                              "float_epsilon",
                                              "hoc_ac_",
                                              "hoc_obj_",
                                              "init",
                                              "run",
                                              "t",
                                              "dt",
                                              "v",
                                              "L",
                                              "diam",
                                              "nseg",
                                              "Ra",
                                              "cm",
                                              "celsius",
                                              "secondorder",
                                              "x",
                                              "y",
                                              "z",
                                              "Vector",
                                              "List",
                                              "File",
                                              "Graph",
                                              "Shape",
                                              "Random",
                                              "Matrix",
                                              "String",
                                              "StringFunctions",
                                              "Timer",
                                              "Pointer",
                                              "Impedance",
                                              "CVode",
                                              "ParallelContext",
                                              "PythonObject",
                                              "Import3d",
                                              "Unknown"};
  return names;
}

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return ReservedNames().count(name) == 0;
}

// A letters-only name for a type code ("Type" and the code's decimal digits
// as letters a to j, "N" before a negative code's).
std::string GeneratedName(int32_t type) {
  std::string name = "Type";
  std::string digits = std::to_string(static_cast<int64_t>(type));
  for (char c : digits) name += c == '-' ? 'N' : static_cast<char>('a' + (c - '0'));
  return name;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return text;
}

// A comment line must stay one line: control characters go.
std::string CommentText(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  return out;
}

}  // namespace

HOCWriter::HOCWriter(const SWCP::Graph& graph) : m_graph(graph) {
  std::set<std::string> given;
  for (const auto& [type, name] : TypeItems()) m_typeNames[type] = name;
  // Names that cannot be written as they are get generated ones; a generated
  // name must not meet a name written as given.
  for (const auto& [type, name] : m_typeNames)
    if (IsPlainName(name)) given.insert(name);
  for (auto& [type, name] : m_typeNames) {
    if (IsPlainName(name)) continue;
    name = GeneratedName(type);
    while (given.count(name) != 0) name += "x";
    given.insert(name);
  }

  for (SWCP::Vertex& v : m_graph.vertices) m_vertexById[v.id] = &v;
  for (const SWCP::Edge& e : m_graph.edges) {
    // The cut walks vertices: an edge to nothing has no place in it.
    if (m_vertexById.count(e.idParent) == 0 || m_vertexById.count(e.idChild) == 0) continue;
    m_neighbours[e.idChild].insert(e.idParent);
    m_neighbours[e.idParent].insert(e.idChild);
  }
  for (const auto& [id, set] : m_neighbours)
    if (set.size() == 1) m_leaves.push_back(id);
  CutSections();
}

void HOCWriter::CutSections() {
  m_sections.clear();
  for (SWCP::Vertex& v : m_graph.vertices) v.visited = false;
  std::set<int64_t> leaves(m_leaves.begin(), m_leaves.end());
  while (!leaves.empty()) {
    const int64_t start = *leaves.rbegin();
    leaves.erase(std::prev(leaves.end()));
    if (m_vertexById[start]->visited) continue;
    auto current = std::make_shared<HOCSection>();
    current->type = m_vertexById[start]->type;
    bool finished = false;
    std::vector<std::pair<int64_t, std::shared_ptr<HOCSection>>> stack{{start, nullptr}};
    auto finish = [&]() {
      m_sections.push_back(current);
      finished = true;
      if (!stack.empty()) {
        current = std::make_shared<HOCSection>();
        current->type = m_vertexById[stack.back().first]->type;
        current->parent = stack.back().second;
        finished = false;
      }
    };
    while (!stack.empty()) {
      const int64_t id = stack.back().first;
      stack.pop_back();
      SWCP::Vertex& v = *m_vertexById[id];
      // In a forest every vertex is reached once; in a ring it could come
      // again and would be written twice.
      if (v.visited) continue;
      v.visited = true;
      const std::set<int64_t>& neighbours = m_neighbours[id];
      for (int64_t n : neighbours) {
        if (!m_vertexById[n]->visited) stack.emplace_back(n, current);
      }
      if (v.type == current->type && neighbours.size() <= 2) {
        current->points.push_back(v);
        if (leaves.erase(id) != 0) finish();
      } else {
        current->points.push_back(v);
        finish();
      }
    }
    if (!finished && !current->points.empty()) m_sections.push_back(current);
  }
}

std::string HOCWriter::TypeName(int32_t type) const {
  auto found = m_typeNames.find(type);
  return found == m_typeNames.end() ? "Unknown" : found->second;
}

std::string HOCWriter::Text(const std::string& projectName,
                            const std::map<int64_t, int64_t>& numbering) const {
  std::ostringstream out;
  out << "//  \r\n//  Exported from Velmora:\r\n//  \r\n";
  out << "//    Project = " << CommentText(projectName) << "\r\n";
  out << "//    Export Timestamp = " << UtcNow() << "\r\n";
  out << "//  \r\n\r\n";
  std::set<int32_t> types;
  for (const auto& s : m_sections) types.insert(s->type);
  for (int32_t type : types) {
    out << "objref " << TypeName(type) << "\r\n";
    out << TypeName(type) << " = new SectionList()\r\n";
  }
  out << "create sections[" << m_sections.size() << "]\r\n\r\n";
  std::map<const HOCSection*, size_t> position;
  for (size_t i = 0; i < m_sections.size(); ++i) position[m_sections[i].get()] = i;
  for (size_t i = 0; i < m_sections.size(); ++i) {
    const HOCSection& s = *m_sections[i];
    out << "access sections[" << i << "]\r\n";
    out << TypeName(s.type) << ".append()\r\n";
    if (s.parent) {
      out << "connect sections[" << i << "](0), sections[" << position.at(s.parent.get())
          << "](1)\r\n";
    }
    out << "sections[" << i << "] {\r\n";
    for (const SWCP::Vertex& p : s.points) {
      auto number = numbering.find(p.id);
      out << "\tpt3dadd(" << p.x << ", " << p.y << ", " << p.z << ", " << 2.0f * p.radius
          << ") // SWC ID = " << (number == numbering.end() ? 0 : number->second) << "\r\n";
    }
    out << "}\r\n\r\n";
  }
  return out.str();
}

bool HOCWriter::Write(const boost::filesystem::path& file, const std::string& projectName,
                      const std::map<int64_t, int64_t>& numbering) const {
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  const std::string text = Text(projectName, numbering);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

HOCReader::HOCReader(SWCP::Graph& target) : m_target(target) {
  for (const auto& [type, name] : TypeItems()) m_typeNumbers[name] = type;
}

bool HOCReader::Read(const std::vector<boost::filesystem::path>& paths) {
  static const std::regex append("([a-zA-Z]+).append");
  static const std::regex connect(
      "connect\\ssections\\[[0-9]+\\]\\([0-9]+\\),\\ssections\\[([0-9]+)\\]\\([0-9]+\\)");
  static const std::regex number("sections\\[([0-9]+)\\]\\s");
  // Digits, "-" and "." as written by the default stream format, and the
  // exponent that format gives very large and very small values.
  static const std::string real = "([\\-0-9.]+(?:[eE][\\-+]?[0-9]+)?)";
  static const std::regex point(real + ",\\s" + real + ",\\s" + real + ",\\s" + real);

  std::vector<std::shared_ptr<HOCSection>> sections;
  int64_t counter = 0;
  for (const boost::filesystem::path& path : paths) {
    const std::string name = path.string();
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Error: Can not open file: " + name);
    size_t lineNumber = 0;
    auto convert = [&](auto&& fn, const std::string& text) {
      try {
        return fn(text);
      } catch (const std::logic_error& e) {
        throw std::runtime_error(name + ":" + std::to_string(lineNumber) + ": " + e.what() + " \"" +
                                 text + "\"");
      }
    };
    auto toInt = [](const std::string& t) { return std::stoi(t); };
    auto toFloat = [](const std::string& t) { return std::stof(t); };
    int32_t currentType = 0;
    std::shared_ptr<HOCSection> pendingParent;
    std::map<int32_t, std::shared_ptr<HOCSection>> byNumber;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      ++lineNumber;
      if (std::regex_search(line, m, append)) {
        const std::string typeName = m[1];
        auto found = m_typeNumbers.find(typeName);
        if (found != m_typeNumbers.end()) {
          currentType = found->second;
        } else {
          int32_t next = 0;
          for (const auto& [n, t] : m_typeNumbers) next = std::max(next, t + 1);
          m_typeNumbers[typeName] = next;
          currentType = next;
        }
      }
      if (std::regex_search(line, m, connect)) {
        auto found = byNumber.find(convert(toInt, m[1].str()));
        if (found != byNumber.end()) pendingParent = found->second;
      }
      const size_t first = line.find_first_not_of(" \t\r\n\v\f");
      if (first == std::string::npos || line.compare(first, 9, "sections[") != 0) continue;
      auto section = std::make_shared<HOCSection>();
      section->type = currentType;
      section->parent = pendingParent;
      if (std::regex_search(line, m, number)) {
        section->index = convert(toInt, m[1].str());
        byNumber[section->index] = section;
      }
      while (std::getline(in, line)) {
        ++lineNumber;
        const size_t at = line.find_first_not_of(" \t\r\n\v\f");
        if (at != std::string::npos && line[at] == '}') break;
        if (!std::regex_search(line, m, point)) continue;
        SWCP::Vertex v;
        v.id = counter++;
        v.x = convert(toFloat, m[1].str());
        v.y = convert(toFloat, m[2].str());
        v.z = convert(toFloat, m[3].str());
        v.radius = convert(toFloat, m[4].str()) * 0.5f;
        v.type = currentType;
        section->points.push_back(v);
      }
      sections.push_back(section);
      currentType = 0;
      pendingParent.reset();
    }
    if (in.bad()) throw std::runtime_error("Error: Can not read file: " + name);
  }
  std::reverse(sections.begin(), sections.end());
  m_sections = std::move(sections);

  m_target.vertices.clear();
  m_target.edges.clear();
  for (const auto& s : m_sections) {
    for (size_t i = 0; i < s->points.size(); ++i) {
      const SWCP::Vertex& p = s->points[i];
      m_target.vertices.push_back(p);
      if (i > 0) {
        m_target.edges.push_back(SWCP::Edge{s->points[i - 1].id, p.id});
      } else if (s->parent && !s->parent->points.empty()) {
        m_target.edges.push_back(SWCP::Edge{s->parent->points.back().id, p.id});
      }
    }
  }
  return true;
}

std::map<int64_t, int32_t> HOCReader::GetSectionMapping() const {
  std::map<int64_t, int32_t> mapping;
  for (const auto& s : m_sections)
    for (const SWCP::Vertex& p : s->points) mapping[p.id] = s->index;
  return mapping;
}
