#include "Foundation/SWCManager/SWCHOC.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <cmath>
#include <functional>
#include <limits>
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

// The shortest text that reads back as the same value: nanometre skeletons
// keep their units, and coordinates come back to the bit.
template <typename T>
std::string Shortest(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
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

// The sections NEURON builds from the same tree read as SWC: a soma run as
// one section, each run of one type between branch points as another, a
// section hanging from a branch point repeating that point as its 0 end (so
// no cable is lost between them), one hanging from the soma connected where
// it leaves the soma. A soma of one point is a cylinder as long as it is
// wide along x, through three points, as NEURON makes it; the membrane of
// one point alone would be nothing. A section leaving a soma of several
// points at one of its ends starts at that end, with its own first
// diameter; one leaving in between starts at its own first point.
void HOCWriter::CutSections() {
  m_sections.clear();
  for (SWCP::Vertex& v : m_graph.vertices) v.visited = false;
  auto vertex = [&](int64_t id) -> SWCP::Vertex& { return *m_vertexById[id]; };
  auto degree = [&](int64_t id) { return m_neighbours[id].size(); };

  // Trees in descending order of their largest leaf; each is cut from its
  // soma when it has one, else from that leaf.
  for (auto leaf = m_leaves.rbegin(); leaf != m_leaves.rend(); ++leaf) {
    if (vertex(*leaf).visited) continue;
    std::vector<int64_t> tree;
    std::set<int64_t> seen{*leaf};
    for (std::vector<int64_t> todo{*leaf}; !todo.empty();) {
      const int64_t id = todo.back();
      todo.pop_back();
      tree.push_back(id);
      for (int64_t n : m_neighbours[id])
        if (seen.insert(n).second) todo.push_back(n);
    }
    int64_t root = *leaf;
    bool soma = false;
    for (int64_t id : tree) {
      if (vertex(id).type == 1 && (!soma || id < root)) {
        root = id;
        soma = true;
      }
    }

    struct Start {
      int64_t id;       // the first point of its own
      int64_t from;     // the point of the parent it hangs from, or -1
      std::shared_ptr<HOCSection> parent;
      double x;
      bool thin = false;  // `from` takes the diameter of the first point
    };
    std::vector<Start> starts;
    if (soma) {
      // The soma run, written end to end when it is a simple path (the
      // three-point soma among them); otherwise its root alone.
      std::vector<int64_t> run{root};
      std::set<int64_t> inRun{root};
      for (size_t i = 0; i < run.size(); ++i)
        for (int64_t n : m_neighbours[run[i]])
          if (vertex(n).type == 1 && inRun.insert(n).second) run.push_back(n);
      std::vector<int64_t> path;
      bool simple = true;
      int64_t end = -1;
      for (int64_t id : run) {
        size_t within = 0;
        for (int64_t n : m_neighbours[id]) within += inRun.count(n);
        if (within > 2) simple = false;
        if (within <= 1 && (end == -1 || id < end)) end = id;
      }
      if (simple && end != -1) {
        for (int64_t at = end, before = -1; at != -1;) {
          path.push_back(at);
          int64_t next = -1;
          for (int64_t n : m_neighbours[at])
            if (inRun.count(n) && n != before) next = n;
          before = at;
          at = next;
        }
        if (path.size() != run.size()) path = {root};
      } else {
        path = {root};
      }
      auto section = std::make_shared<HOCSection>();
      section->type = 1;
      for (int64_t id : path) {
        vertex(id).visited = true;
        section->points.push_back(vertex(id));
      }
      if (path.size() == 1) {
        SWCP::Vertex left = vertex(root), right = vertex(root);
        left.x -= left.radius;
        right.x += right.radius;
        section->points = {left, vertex(root), right};
      }
      m_sections.push_back(section);
      // Arc-length position of each soma point, for its connections.
      std::vector<double> along{0.0};
      for (size_t i = 1; i < path.size(); ++i) {
        const SWCP::Vertex &a = vertex(path[i - 1]), &b = vertex(path[i]);
        along.push_back(along.back() + std::sqrt((a.x - b.x) * (a.x - b.x) +
                                                 (a.y - b.y) * (a.y - b.y) +
                                                 (a.z - b.z) * (a.z - b.z)));
      }
      for (size_t i = path.size(); i-- > 0;) {
        const double x = path.size() == 1 ? 0.5
                         : along.back() > 0 ? along[i] / along.back()
                                            : (i == 0 ? 0.0 : 1.0);
        const bool end = path.size() > 1 && (i == 0 || i + 1 == path.size());
        const std::set<int64_t>& next = m_neighbours[path[i]];
        for (auto n = next.rbegin(); n != next.rend(); ++n)
          if (!vertex(*n).visited) starts.push_back({*n, end ? path[i] : -1, section, x, end});
      }
    } else {
      starts.push_back({root, -1, nullptr, 1.0});
    }

    while (!starts.empty()) {
      const Start start = starts.back();
      starts.pop_back();
      if (vertex(start.id).visited) continue;
      auto section = std::make_shared<HOCSection>();
      section->type = vertex(start.id).type;
      section->parent = start.parent;
      section->parentX = start.x;
      const SWCP::Vertex &from = vertex(start.from == -1 ? start.id : start.from),
                         &first = vertex(start.id);
      // A neurite that starts where the soma ends has its joint already.
      if (start.from != -1 &&
          !(start.thin && from.x == first.x && from.y == first.y && from.z == first.z)) {
        section->points.push_back(from);
        if (start.thin) section->points.back().radius = first.radius;
      }
      int64_t at = start.id;
      for (;;) {
        SWCP::Vertex& v = vertex(at);
        v.visited = true;
        section->points.push_back(v);
        std::vector<int64_t> onward;
        for (int64_t n : m_neighbours[at])
          if (!vertex(n).visited) onward.push_back(n);
        if (onward.size() == 1 && degree(at) <= 2 && vertex(onward[0]).type == section->type) {
          at = onward[0];
          continue;
        }
        m_sections.push_back(section);
        for (auto n = onward.rbegin(); n != onward.rend(); ++n)
          starts.push_back({*n, at, section, 1.0});
        break;
      }
    }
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
      out << "connect sections[" << i << "](0), sections[" << position.at(s.parent.get()) << "]("
          << Shortest(s.parentX) << ")\r\n";
    }
    out << "sections[" << i << "] {\r\n";
    for (const SWCP::Vertex& p : s.points) {
      auto number = numbering.find(p.id);
      out << "\tpt3dadd(" << Shortest(p.x) << ", " << Shortest(p.y) << ", " << Shortest(p.z)
          << ", " << Shortest(2.0f * p.radius) << ") // SWC ID = " << (number == numbering.end() ? 0 : number->second) << "\r\n";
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


namespace {

// The names NEURON's own cell readers give sections when no section list
// says what they are.
int32_t TypeOfSectionName(const std::string& name) {
  if (name == "soma") return 1;
  if (name == "axon") return 2;
  if (name == "dend") return 3;
  if (name == "apic") return 4;
  return 0;
}

// The type a writer's generated list name stands for ("Type" and the code's
// digits as the letters a to j, "N" for a minus), or false.
bool DecodeGeneratedName(const std::string& name, int32_t& type) {
  if (name.size() <= 4 || name.compare(0, 4, "Type") != 0) return false;
  std::string digits;
  for (size_t i = 4; i < name.size(); ++i) {
    const char c = name[i];
    if (c == 'N' && i == 4) {
      digits += '-';
    } else if (c >= 'a' && c <= 'j') {
      digits += static_cast<char>('0' + (c - 'a'));
    } else {
      return false;
    }
  }
  if (digits == "-" || digits.size() > 11) return false;
  const long long value = std::stoll(digits);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return false;
  type = static_cast<int32_t>(value);
  return true;
}

struct HOCToken {
  enum Kind { Name, Number, Text, Punct, Newline, End } kind;
  std::string text;
  size_t line;
};

// One section of a file as the program text builds it.
struct ReadSection {
  std::string name;  // as written, "dend[1]"
  size_t createdAt = 0;
  std::vector<SWCP::Vertex> points;
  std::vector<size_t> pointLines;
  std::string list;  // the section list it was last appended to
  int64_t parent = -1;
  double parentX = 1.0;
  double childEnd = 0.0;
  size_t connectedAt = 0;
  bool retired = false;  // its name was created again
};

// Reads the statements of a HOC file that build cell geometry: "create"
// (scalars and arrays), "access", both forms of "connect" at any position,
// section blocks and section prefixes, "pt3dadd" and "pt3dclear", section
// lists ("X.append()"), and procedures defined with "proc" and called
// without arguments. Other statements are passed over as long as their
// brackets balance. The file is never run: nothing in it can do more than
// add points and links. A file that does not parse, or names a section that
// was not created, is refused with its line.
class HOCFileReader {
 public:
  HOCFileReader(const std::string& file, const std::string& text) : m_file(file) {
    Tokenize(text);
  }

  void Run() {
    RunStatements(false);
    for (ReadSection& s : m_sections) {
      // A child of a section that was created again stands alone.
      if (s.parent >= 0 && m_sections[s.parent].retired) s.parent = -1;
    }
    for (const ReadSection& s : m_sections) {
      if (!s.retired && s.points.empty()) Fail(s.createdAt, s.name + " has no 3-D points (pt3dadd)");
    }
    // A section connected to its own subtree would make a loop NEURON
    // refuses to build.
    for (size_t i = 0; i < m_sections.size(); ++i) {
      size_t steps = 0;
      for (int64_t at = m_sections[i].parent; at >= 0; at = m_sections[at].parent) {
        if (static_cast<size_t>(at) == i || ++steps > m_sections.size())
          Fail(m_sections[i].connectedAt, m_sections[i].name + " is connected into a loop");
      }
    }
  }

  std::vector<ReadSection>& Sections() { return m_sections; }

 private:
  [[noreturn]] void Fail(size_t line, const std::string& why) const {
    throw std::runtime_error(m_file + ":" + std::to_string(line) + ": " + why);
  }

  void Tokenize(const std::string& text) {
    size_t line = 1;
    size_t i = 0;
    const size_t n = text.size();
    auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < n) {
      const char c = text[i];
      if (c == '\n') {
        m_tokens.push_back({HOCToken::Newline, "\n", line});
        ++line;
        ++i;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '\\' && i + 1 < n && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
        // A line continued on the next.
        i += text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n' ? 3 : 2;
        ++line;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
        while (i < n && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        const size_t from = line;
        i += 2;
        while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) {
          if (text[i] == '\n') ++line;
          ++i;
        }
        if (i + 1 >= n) Fail(from, "a comment opened with /* is not closed");
        i += 2;
      } else if (c == '"') {
        size_t j = i + 1;
        while (j < n && text[j] != '"' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
        if (j >= n || text[j] != '"') Fail(line, "a string is not closed on its line");
        m_tokens.push_back({HOCToken::Text, text.substr(i, j + 1 - i), line});
        i = j + 1;
      } else if (isNameStart(c)) {
        size_t j = i;
        while (j < n && (isNameStart(text[j]) || isDigit(text[j]))) ++j;
        m_tokens.push_back({HOCToken::Name, text.substr(i, j - i), line});
        i = j;
      } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text[i + 1]))) {
        size_t j = i;
        while (j < n && isDigit(text[j])) ++j;
        if (j < n && text[j] == '.') {
          ++j;
          while (j < n && isDigit(text[j])) ++j;
        }
        if (j < n && (text[j] == 'e' || text[j] == 'E')) {
          size_t k = j + 1;
          if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
          if (k < n && isDigit(text[k])) {
            while (k < n && isDigit(text[k])) ++k;
            j = k;
          }
        }
        m_tokens.push_back({HOCToken::Number, text.substr(i, j - i), line});
        i = j;
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        Fail(line, "not HOC text (a control or non-ASCII byte)");
      } else {
        m_tokens.push_back({HOCToken::Punct, std::string(1, c), line});
        ++i;
      }
    }
    m_tokens.push_back({HOCToken::End, "", line});
  }

  const HOCToken& Peek(size_t ahead = 0) const {
    const size_t at = std::min(m_at + ahead, m_tokens.size() - 1);
    return m_tokens[at];
  }
  const HOCToken& Next() {
    const HOCToken& t = m_tokens[m_at];
    if (m_at + 1 < m_tokens.size()) ++m_at;
    return t;
  }
  bool IsPunct(const HOCToken& t, char c) const {
    return t.kind == HOCToken::Punct && t.text.size() == 1 && t.text[0] == c;
  }
  void Expect(char c, const char* what) {
    const HOCToken& t = Next();
    if (!IsPunct(t, c)) Fail(t.line, std::string("expected \"") + c + "\" " + what);
  }
  bool AtStatementEnd() const {
    const HOCToken& t = Peek();
    return t.kind == HOCToken::Newline || t.kind == HOCToken::End || IsPunct(t, ';') ||
           IsPunct(t, '}');
  }

  // Statements up to the end of the text, or up to the "}" closing a block.
  void RunStatements(bool inBlock) {
    const size_t opened = m_at == 0 ? 1 : m_tokens[m_at - 1].line;
    for (;;) {
      const HOCToken& t = Peek();
      if (t.kind == HOCToken::End) {
        if (inBlock) Fail(opened, "a block opened with \"{\" is not closed");
        return;
      }
      if (t.kind == HOCToken::Newline || IsPunct(t, ';')) {
        Next();
        continue;
      }
      if (IsPunct(t, '}')) {
        if (!inBlock) Fail(t.line, "a \"}\" closes no block");
        Next();
        return;
      }
      Statement();
    }
  }

  void Statement() {
    const HOCToken t = Peek();
    if (IsPunct(t, '{')) {
      Next();
      RunStatements(true);
      return;
    }
    if (t.kind != HOCToken::Name) {
      SkipStatement();
      return;
    }
    const std::string& word = t.text;
    if (word == "create") {
      Next();
      Create();
    } else if (word == "access") {
      Next();
      m_accessed = SectionRef();
    } else if (word == "connect") {
      Next();
      Connect(m_stack.empty() ? m_accessed : m_stack.back());
    } else if (word == "pt3dadd") {
      Next();
      Pt3dAdd(t.line);
    } else if (word == "pt3dclear") {
      Next();
      SkipBalanced();
      ReadSection& s = m_sections[Current(t.line, "pt3dclear")];
      s.points.clear();
      s.pointLines.clear();
    } else if (word == "proc" || word == "func" || word == "obfunc" || word == "iterator") {
      Next();
      Definition(word == "proc");
    } else if (word == "begintemplate") {
      // Templates build cells only when instantiated, which these files
      // are not read for.
      while (Peek().kind != HOCToken::End && Peek().text != "endtemplate") Next();
      if (Peek().kind == HOCToken::End) Fail(t.line, "begintemplate without endtemplate");
      Next();
      SkipStatement();
    } else if (m_arrays.count(word) != 0) {
      const int64_t section = SectionRef();
      m_stack.push_back(section);
      if (IsPunct(Peek(), '{')) {
        Next();
        RunStatements(true);
      } else if (!AtStatementEnd()) {
        Statement();
      }
      m_stack.pop_back();
    } else if (IsPunct(Peek(1), '.') && Peek(2).text == "append" && IsPunct(Peek(3), '(') &&
               IsPunct(Peek(4), ')')) {
      for (int k = 0; k < 5; ++k) Next();
      m_sections[Current(t.line, word + ".append()")].list = word;
    } else if (m_procs.count(word) != 0 && IsPunct(Peek(1), '(') && IsPunct(Peek(2), ')')) {
      Next();
      Next();
      Next();
      Call(word, t.line);
    } else if (IsPunct(Peek(1), '{')) {
      Fail(t.line, word + " is not a section that was created");
    } else {
      SkipStatement();
    }
  }

  // A statement the reader does not need: passed over to its end, with its
  // brackets balanced; a statement ending in a block ends with the block
  // (and an "else" block after it).
  void SkipStatement() {
    std::vector<std::pair<char, size_t>> open;
    for (;;) {
      const HOCToken& t = Peek();
      if (t.kind == HOCToken::End) {
        if (!open.empty()) Fail(open.back().second, std::string("\"") + open.back().first +
                                                        "\" is not closed");
        return;
      }
      if (open.empty() && (t.kind == HOCToken::Newline || IsPunct(t, ';') || IsPunct(t, '}')))
        return;
      Next();
      if (t.kind != HOCToken::Punct) continue;
      const char c = t.text[0];
      if (c == '(' || c == '[' || c == '{') {
        open.emplace_back(c, t.line);
      } else if (c == ')' || c == ']' || c == '}') {
        const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
        if (open.empty() || open.back().first != want)
          Fail(t.line, std::string("\"") + c + "\" does not match an opening bracket");
        open.pop_back();
        if (c == '}' && open.empty()) {
          size_t k = 0;
          while (Peek(k).kind == HOCToken::Newline) ++k;
          if (Peek(k).kind == HOCToken::Name && Peek(k).text == "else") {
            for (size_t j = 0; j < k; ++j) Next();
            continue;
          }
          return;
        }
      }
    }
  }

  // "( ... )" with whatever it holds.
  void SkipBalanced() {
    if (!IsPunct(Peek(), '(')) return;
    const size_t line = Peek().line;
    int depth = 0;
    do {
      const HOCToken& t = Next();
      if (t.kind == HOCToken::End) Fail(line, "\"(\" is not closed");
      if (IsPunct(t, '(')) ++depth;
      if (IsPunct(t, ')')) --depth;
    } while (depth > 0);
  }

  void Create() {
    for (;;) {
      const HOCToken name = Next();
      if (name.kind != HOCToken::Name) Fail(name.line, "create needs section names");
      size_t count = 1;
      bool array = false;
      if (IsPunct(Peek(), '[')) {
        Next();
        count = static_cast<size_t>(Index(name.text + "[...]"));
        Expect(']', "after the section count");
        array = true;
      }
      // Created again, a name gets fresh sections, as NEURON does; the old
      // ones keep nothing.
      const size_t first = m_sections.size();
      if (count > 1000000) Fail(name.line, "too many sections in " + name.text);
      for (size_t i = 0; i < count; ++i) {
        ReadSection s;
        s.name = array ? name.text + "[" + std::to_string(i) + "]" : name.text;
        s.createdAt = name.line;
        m_sections.push_back(std::move(s));
      }
      auto old = m_arrays.find(name.text);
      if (old != m_arrays.end()) {
        for (size_t i = 0; i < old->second.count; ++i) m_sections[old->second.first + i].retired = true;
      }
      m_arrays[name.text] = Array{first, count, array};
      if (!IsPunct(Peek(), ',')) break;
      Next();
    }
  }

  int64_t Index(const std::string& what) {
    const HOCToken t = Next();
    if (t.kind != HOCToken::Number || t.text.find_first_not_of("0123456789") != std::string::npos)
      Fail(t.line, what + ": only a plain number is read as an index");
    if (t.text.size() > 9) Fail(t.line, what + ": index out of range");
    return std::stoll(t.text);
  }

  int64_t SectionRef() {
    const HOCToken name = Next();
    auto found = m_arrays.find(name.text);
    if (name.kind != HOCToken::Name || found == m_arrays.end())
      Fail(name.line, "\"" + name.text + "\" is not a section that was created");
    const Array& a = found->second;
    int64_t index = 0;
    if (IsPunct(Peek(), '[')) {
      if (!a.array) Fail(name.line, name.text + " is not an array of sections");
      Next();
      index = Index(name.text);
      Expect(']', "after the section index");
    } else if (a.array) {
      Fail(name.line, name.text + " needs an index");
    }
    if (index < 0 || static_cast<size_t>(index) >= a.count)
      Fail(name.line, name.text + "[" + std::to_string(index) + "] is out of range (" +
                          std::to_string(a.count) + " created)");
    return static_cast<int64_t>(a.first) + index;
  }

  int64_t Current(size_t line, const std::string& what) const {
    const int64_t s = m_stack.empty() ? m_accessed : m_stack.back();
    if (s < 0) Fail(line, what + " with no section accessed");
    return s;
  }

  double Number(const char* what) {
    bool negative = false;
    while (IsPunct(Peek(), '-') || IsPunct(Peek(), '+')) {
      if (Next().text == "-") negative = !negative;
    }
    const HOCToken t = Next();
    if (t.kind != HOCToken::Number) Fail(t.line, std::string(what) + " needs numbers");
    const double value = std::strtod(t.text.c_str(), nullptr);
    // Points are drawn in single precision: a value beyond it would be
    // infinite on screen.
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
      Fail(t.line, std::string(what) + ": " + t.text + " is out of range");
    return negative ? -value : value;
  }

  // "connect child(end), parent(x)" or, after a section prefix,
  // "connect child(end), x".
  void Connect(int64_t prefix) {
    const size_t line = Peek().line;
    const int64_t child = SectionRef();
    Expect('(', "after the connected section");
    const double end = Number("connect");
    Expect(')', "after the connected end");
    Expect(',', "between the two ends of connect");
    int64_t parent = prefix;
    double x = 0.0;
    if (Peek().kind == HOCToken::Name) {
      parent = SectionRef();
      Expect('(', "after the parent section");
      x = Number("connect");
      Expect(')', "after the parent position");
    } else {
      if (prefix < 0) Fail(line, "connect child(end), x needs the parent section accessed");
      x = Number("connect");
    }
    if (end < 0 || end > 1 || x < 0 || x > 1) Fail(line, "connect positions lie between 0 and 1");
    if (parent == child) Fail(line, m_sections[child].name + " is connected to itself");
    ReadSection& s = m_sections[child];
    s.parent = parent;
    s.parentX = x;
    s.childEnd = end;
    s.connectedAt = line;
  }

  void Pt3dAdd(size_t line) {
    Expect('(', "after pt3dadd");
    double v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = Number("pt3dadd");
      if (k < 3) Expect(',', "between the numbers of pt3dadd");
    }
    Expect(')', "after the four numbers of pt3dadd");
    if (v[3] < 0) Fail(line, "pt3dadd: a diameter is not negative");
    ReadSection& s = m_sections[Current(line, "pt3dadd")];
    SWCP::Vertex p;
    p.x = v[0];
    p.y = v[1];
    p.z = v[2];
    p.radius = static_cast<float>(v[3] * 0.5);
    s.points.push_back(p);
    s.pointLines.push_back(line);
  }

  void Definition(bool keep) {
    const HOCToken name = Next();
    if (name.kind != HOCToken::Name) Fail(name.line, "a definition needs a name");
    SkipBalanced();
    while (Peek().kind == HOCToken::Newline) Next();
    if (!IsPunct(Peek(), '{')) Fail(Peek().line, name.text + " needs a body in \"{ }\"");
    const size_t begin = m_at;
    SkipStatement();
    if (keep) m_procs[name.text] = Body{begin, m_at};
  }

  void Call(const std::string& name, size_t line) {
    if (m_depth >= 32) Fail(line, name + "() calls itself too deeply");
    const Body body = m_procs.at(name);
    const size_t back = m_at;
    const std::vector<int64_t> stack = m_stack;
    ++m_depth;
    m_at = body.begin + 1;  // past the "{"
    RunStatements(true);
    --m_depth;
    m_at = back;
    m_stack = stack;
  }

  struct Array {
    size_t first;
    size_t count;
    bool array;
  };
  struct Body {
    size_t begin;
    size_t end;
  };

  std::string m_file;
  std::vector<HOCToken> m_tokens;
  size_t m_at = 0;
  std::vector<ReadSection> m_sections;
  std::map<std::string, Array> m_arrays;
  std::map<std::string, Body> m_procs;
  int64_t m_accessed = -1;
  std::vector<int64_t> m_stack;
  int m_depth = 0;
};

// The point of a section nearest to the arc-length position x (0 to 1).
size_t PointAt(const std::vector<SWCP::Vertex>& points, double x) {
  if (points.size() < 2 || x <= 0.0) return 0;
  std::vector<double> along{0.0};
  for (size_t i = 1; i < points.size(); ++i) {
    const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y,
                 dz = points[i].z - points[i - 1].z;
    along.push_back(along.back() + std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  if (along.back() <= 0.0) return x < 0.5 ? 0 : points.size() - 1;
  const double target = x * along.back();
  size_t best = 0;
  for (size_t i = 1; i < along.size(); ++i)
    if (std::abs(along[i] - target) < std::abs(along[best] - target)) best = i;
  return best;
}

// Gives a section a point at position x (0 to 1 along its length) unless one
// is there already, its place and diameter interpolated between the points
// on either side: the cable, and so its membrane, stays the same.
void AddPointAt(ReadSection& section, double x) {
  std::vector<SWCP::Vertex>& points = section.points;
  if (points.size() < 2 || x <= 0.0 || x >= 1.0) return;
  std::vector<double> along{0.0};
  for (size_t i = 1; i < points.size(); ++i) {
    const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y,
                 dz = points[i].z - points[i - 1].z;
    along.push_back(along.back() + std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const double length = along.back();
  if (length <= 0.0) return;
  const double target = x * length;
  for (double at : along)
    if (std::abs(at - target) <= 1e-9 * length) return;
  size_t k = 0;
  while (k + 2 < along.size() && along[k + 1] < target) ++k;
  const double t = (target - along[k]) / (along[k + 1] - along[k]);
  const SWCP::Vertex &a = points[k], &b = points[k + 1];
  SWCP::Vertex middle = a;
  middle.x = a.x + (b.x - a.x) * t;
  middle.y = a.y + (b.y - a.y) * t;
  middle.z = a.z + (b.z - a.z) * t;
  middle.radius = static_cast<float>(a.radius + (b.radius - a.radius) * t);
  points.insert(points.begin() + static_cast<std::ptrdiff_t>(k + 1), middle);
  if (section.pointLines.size() + 1 == points.size())
    section.pointLines.insert(section.pointLines.begin() + static_cast<std::ptrdiff_t>(k + 1),
                              section.pointLines[k + 1]);
}

}  // namespace

HOCReader::HOCReader(SWCP::Graph& target) : m_target(target) {
  for (const auto& [type, name] : TypeItems()) m_typeNumbers[name] = type;
}

bool HOCReader::Read(const std::vector<boost::filesystem::path>& paths) {
  auto typeOfList = [&](const std::string& list, const std::string& sectionName) -> int32_t {
    if (list.empty()) return TypeOfSectionName(sectionName.substr(0, sectionName.find('[')));
    auto found = m_typeNumbers.find(list);
    if (found != m_typeNumbers.end()) return found->second;
    int32_t type = 0;
    if (DecodeGeneratedName(list, type)) return type;
    int32_t next = 0;
    for (const auto& [n, t] : m_typeNumbers) next = std::max(next, t + 1);
    m_typeNumbers[list] = next;
    return next;
  };

  std::vector<std::shared_ptr<HOCSection>> sections;
  std::vector<SWCP::Vertex> vertices;
  std::vector<SWCP::Edge> edges;
  int64_t counter = 0;
  for (const boost::filesystem::path& path : paths) {
    const std::string name = path.string();
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Error: Can not open file: " + name);
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Error: Can not read file: " + name);
    HOCFileReader file(name, all.str());
    file.Run();
    std::vector<ReadSection>& read = file.Sections();
    if (read.empty()) throw std::runtime_error(name + ": the file creates no sections");

    // A neurite connected to the soma between two of its points hangs from
    // a soma point made there, as from the middle of a soma: in the
    // skeleton an edge is cable, and none runs from the soma's nearest
    // point to where the neurite starts.
    auto isSoma = [&](const ReadSection& s) {
      if (s.list.empty()) return TypeOfSectionName(s.name.substr(0, s.name.find('['))) == 1;
      auto found = m_typeNumbers.find(s.list);
      int32_t type = 0;
      return found != m_typeNumbers.end() ? found->second == 1
                                          : DecodeGeneratedName(s.list, type) && type == 1;
    };
    // A soma of one point is written (by NEURON and by the writer) as a
    // cylinder as long as it is wide, from x - r through x to x + r: with
    // every neurite at its middle it is that one point again.
    std::vector<bool> middleOnly(read.size(), true);
    for (const ReadSection& s : read)
      if (!s.retired && s.parent >= 0 && s.parentX != 0.5)
        middleOnly[static_cast<size_t>(s.parent)] = false;
    for (size_t i = 0; i < read.size(); ++i) {
      ReadSection& s = read[i];
      if (s.retired || !isSoma(s) || s.points.size() != 3 || !middleOnly[i]) continue;
      const SWCP::Vertex &l = s.points[0], &c = s.points[1], &r = s.points[2];
      if (l.radius == c.radius && r.radius == c.radius && l.y == c.y && r.y == c.y && l.z == c.z &&
          r.z == c.z && l.x == c.x - c.radius && r.x == c.x + c.radius) {
        s.points = {c};
        if (s.pointLines.size() == 3) s.pointLines = {s.pointLines[1]};
      }
    }
    for (const ReadSection& s : read)
      if (!s.retired && s.parent >= 0 && isSoma(read[static_cast<size_t>(s.parent)]) && !isSoma(s))
        AddPointAt(read[static_cast<size_t>(s.parent)], s.parentX);

    // Parents are numbered before their children; a child whose first
    // point repeats the parent's point (as NEURON's files and this writer
    // do) shares that vertex instead of doubling it.
    std::vector<std::vector<int64_t>> ids(read.size());
    std::vector<bool> done(read.size(), false);
    std::vector<std::shared_ptr<HOCSection>> made(read.size());
    auto buildOne = [&](size_t i) {
      done[i] = true;
      ReadSection& s = read[i];
      auto section = std::make_shared<HOCSection>();
      section->index = static_cast<int32_t>(i);
      section->type = typeOfList(s.list, s.name);
      const size_t n = s.points.size();
      const bool fromEnd = s.childEnd >= 0.5;
      const size_t attach = fromEnd ? n - 1 : 0;
      int64_t parentId = -1;
      if (s.parent >= 0) {
        const ReadSection& p = read[static_cast<size_t>(s.parent)];
        const size_t at = PointAt(p.points, s.parentX);
        parentId = ids[static_cast<size_t>(s.parent)][at];
        section->parent = made[static_cast<size_t>(s.parent)];
        const SWCP::Vertex& q = p.points[at];
        const SWCP::Vertex& a = s.points[attach];
        // At a soma's end the repeated point carries the neurite's own
        // first diameter (as NEURON makes it, and the writer): it is the
        // joint all the same, and the writer makes it again from the next
        // point, so nothing is lost.
        const SWCP::Vertex* onward = n > 1 ? &s.points[fromEnd ? n - 2 : 1] : nullptr;
        const bool somaJoint = section->parent->type == 1 && section->type != 1 && onward &&
                               a.radius == onward->radius;
        if (a.x == q.x && a.y == q.y && a.z == q.z && (a.radius == q.radius || somaJoint)) {
          ids[i].assign(n, -1);
          ids[i][attach] = parentId;
        }
      }
      if (ids[i].empty()) ids[i].assign(n, -1);
      for (size_t k = 0; k < n; ++k) {
        if (ids[i][k] != -1) continue;
        SWCP::Vertex v = s.points[k];
        v.id = counter++;
        v.type = section->type;
        v.visited = false;
        ids[i][k] = v.id;
        vertices.push_back(v);
        section->points.push_back(v);
      }
      // Edges run from the attached end outwards.
      for (size_t step = 1; step < n; ++step) {
        const size_t from = fromEnd ? n - step : step - 1;
        const size_t to = fromEnd ? n - step - 1 : step;
        edges.push_back(SWCP::Edge{ids[i][from], ids[i][to]});
      }
      if (parentId != -1 && ids[i][attach] != parentId)
        edges.push_back(SWCP::Edge{parentId, ids[i][attach]});
      made[i] = section;
      sections.push_back(section);
    };
    for (size_t i = 0; i < read.size(); ++i) {
      if (done[i] || read[i].retired) continue;
      std::vector<size_t> chain{i};
      while (read[chain.back()].parent >= 0 && !done[static_cast<size_t>(read[chain.back()].parent)])
        chain.push_back(static_cast<size_t>(read[chain.back()].parent));
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) buildOne(*it);
    }
  }
  if (vertices.empty()) throw std::runtime_error("the files hold no 3-D points");
  m_sections = std::move(sections);
  m_target.vertices = std::move(vertices);
  m_target.edges = std::move(edges);
  return true;
}

std::map<int64_t, int32_t> HOCReader::GetSectionMapping() const {
  std::map<int64_t, int32_t> mapping;
  for (const auto& s : m_sections)
    for (const SWCP::Vertex& p : s->points) mapping[p.id] = s->index;
  return mapping;
}
