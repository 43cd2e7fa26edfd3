/*
 * Builds a Structure from PDB text in one forward pass. Parse maps the file and hands its bytes to
 * ParseText, which cuts them into lines, reads fixed columns and passes atoms and bonds to a
 * Builder. The Builder files an atom under its chain and residue, indexes it by serial, and gives
 * a residue to AddResidueBonds once the atoms move on to another one. CONECT records look up atoms
 * already read, so atoms have to come before the records that bond them. A set cancel flag ends
 * the parse with null and no report.
 */
#include "Foundation/Molecular/PDBTextParser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Foundation/Molecular/MappedText.h"

namespace Molecular {
namespace {

// Columns are numbered from 1 as in the PDB format; `last` is inclusive.
std::string_view Columns(std::string_view line, size_t first, size_t last) {
  // Columns 7 to 11 are the five characters from index 6. substr throws when the line ends before
  // the first column, so callers test the line length beforehand.
  return line.substr(first - 1, last - first + 1);
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

// A decimal number with leading white space skipped and the longest valid
// prefix taken, independent of the process locale. False when nothing
// converts or the value is outside the float range.
bool ParseCoordinate(std::string_view field, float& value) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  // from_chars takes a leading '-' but no '+', so the plus is stepped over here.
  if (i < field.size() && field[i] == '+') ++i;
  const char* begin = field.data() + i;
  const char* end = field.data() + field.size();
  auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error != std::errc() || ptr == begin || !std::isfinite(value)) return false;
  // The whole field is the number: "1.5x" or "nan" is no coordinate.
  for (const char* p = ptr; p < end; ++p)
    if (*p != ' ') return false;
  return true;
}

// Digits of one case only: with `upper` set, 'A' is 10 and 'Z' is 35, while 'a' gives -1. This is
// what rejects a field of mixed case.
int64_t Base36Digit(char c, bool upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (upper && c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (!upper && c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// A serial or sequence number field: blank (0), a decimal number between
// blanks, or a hybrid-36 number of the field's full width. False for
// anything else, such as letters among digits.
bool ParseNumberField(std::string_view field, size_t width, int64_t& value) {
  size_t first = 0, last = field.size();
  while (first < last && field[first] == ' ') ++first;
  while (last > first && field[last - 1] == ' ') --last;
  // A blank field is valid and reads 0, the serial that FindBySerial treats as no atom.
  if (first == last) {
    value = 0;
    return true;
  }
  const char c = field[first];
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    // A hybrid-36 number has to fill its field: with width 5 "A0000" is read, while " A000" is
    // refused.
    if (field.size() != width || first != 0 || last != field.size()) return false;
    const bool upper = c <= 'Z';
    for (char d : field)
      if (Base36Digit(d, upper) < 0) return false;
    value = ParseHybrid36(field, width);
    return true;
  }
  size_t i = first;
  if (field[i] == '-') ++i;
  // A lone '-' has no digits and is refused.
  if (i == last) return false;
  int64_t sum = 0;
  for (; i < last; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    sum = sum * 10 + (field[i] - '0');
  }
  value = field[first] == '-' ? -sum : sum;
  return true;
}

// The standard library has no hash for pairs. Multiplying the first half keeps (1, 2) and (2, 1)
// from falling on the same value.
struct PairHash {
  size_t operator()(const std::pair<int64_t, int64_t>& p) const {
    return std::hash<int64_t>()(p.first) * 1000003u ^ std::hash<int64_t>()(p.second);
  }
};

// The state of one parse: where atoms went, for grouping and for bonds.
class Builder {
 public:
  Builder(Structure& structure, std::mutex& mutex, std::function<void(Residue&)> finish)
      : m_structure(structure), m_mutex(mutex), m_finish(std::move(finish)) {}

  // Stores the atom twice, in its residue and in the flat list of its chain; FindBySerial reads
  // the flat list. Chains are told apart by the first identifier character alone.
  void AddAtom(const Atom& atom) {
    // The chain: the previous record's when the identifier agrees, else the
    // first chain with it, else a new one.
    if (m_chain < 0 || m_structure.chains[m_chain].id[0] != atom.chainId[0]) {
      m_chain = -1;
      for (size_t i = 0; i < m_structure.chains.size(); ++i) {
        if (m_structure.chains[i].id[0] == atom.chainId[0]) {
          m_chain = static_cast<int64_t>(i);
          break;
        }
      }
      if (m_chain < 0) {
        Chain chain;
        chain.id[0] = atom.chainId[0];
        chain.id[1] = ' ';
        m_structure.chains.push_back(std::move(chain));
        m_chain = static_cast<int64_t>(m_structure.chains.size()) - 1;
      }
    }
    Chain& chain = m_structure.chains[m_chain];
    // Only the chain's last residue is compared, so the sequence numbers 5, 6, 5 within one chain
    // make three residues.
    if (chain.residues.empty() || chain.residues.back().sequence != atom.residueSequence) {
      // Growing the vector can move the residues in memory, so the append happens under the
      // parser's mutex.
      std::lock_guard<std::mutex> lock(m_mutex);
      chain.residues.emplace_back();
      chain.residues.back().sequence = atom.residueSequence;
      for (int i = 0; i < 3; ++i) chain.residues.back().name[i] = atom.residueName[i];
    }
    // The residue is remembered by its indices, since a pointer would dangle once a vector grows.
    const std::pair<int64_t, int64_t> residue(m_chain,
                                              static_cast<int64_t>(chain.residues.size()) - 1);
    if (m_previous.first >= 0 && m_previous != residue) FinishPrevious();
    m_previous = residue;

    chain.residues.back().atoms.push_back(atom);
    chain.atoms.push_back(atom);

    // The first atom with a serial in chain order, as FindAtomBySerial finds it.
    const auto location = std::make_pair(static_cast<size_t>(m_chain), chain.atoms.size() - 1);
    // With a repeated serial the lowest chain index wins, and within one chain the first atom. If
    // serial 7 is met in chain 1 and later in chain 0, the entry moves to chain 0.
    auto [it, inserted] = m_serials.emplace(atom.serial, location);
    if (!inserted && it->second.first > location.first) it->second = location;
  }

  // Finishes the residue of the last atom record.
  void FinishLast() {
    // No further atom follows the last residue to trigger its finishing, so the end of the text
    // has to.
    if (m_previous.first >= 0) FinishPrevious();
  }

  // The pointer leads into a chain's atom vector and holds only until the next AddAtom, which may
  // reallocate it.
  const Atom* FindBySerial(int64_t serial) const {
    if (serial == 0) return nullptr;
    auto it = m_serials.find(serial);
    if (it == m_serials.end()) return nullptr;
    return &m_structure.chains[it->second.first].atoms[it->second.second];
  }

  void AddBond(const Atom& first, const Atom& second) {
    // The smaller serial goes first, so 5-9 and 9-5 share one key. A bond listed from both of its
    // atoms, or twice in one record, is therefore added once.
    const auto key = std::minmax(first.serial, second.serial);
    if (!m_bonds.insert({key.first, key.second}).second) return;
    m_structure.bonds.push_back(Bond{first, second});
  }

 private:
  void FinishPrevious() {
    // A residue is finished once, also when a later record returns to it.
    if (!m_finished.insert(m_previous).second) return;
    m_finish(m_structure.chains[m_previous.first].residues[m_previous.second]);
  }

  Structure& m_structure;
  std::mutex& m_mutex;
  std::function<void(Residue&)> m_finish;
  // Index of the chain that took the last atom, -1 before the first one.
  int64_t m_chain = -1;
  // Chain index and residue index of the last atom; negative until an atom has been added.
  std::pair<int64_t, int64_t> m_previous{-1, -1};
  std::unordered_set<std::pair<int64_t, int64_t>, PairHash> m_finished;
  // From a serial to the chain index and the position in that chain's atom list.
  std::unordered_map<int64_t, std::pair<size_t, size_t>> m_serials;
  std::unordered_set<std::pair<int64_t, int64_t>, PairHash> m_bonds;
};

// The format must hold one %s for the path and, when a record is given, a %s and a %lld after it.
// The 128 extra bytes are for the fixed text, the record name and the number; snprintf cuts off
// anything longer.
std::string Format(const char* format, const std::string& path, const char* record = nullptr,
                   long long line = 0) {
  std::vector<char> buffer(path.size() + 128);
  if (record) {
    std::snprintf(buffer.data(), buffer.size(), format, path.c_str(), record, line);
  } else {
    std::snprintf(buffer.data(), buffer.size(), format, path.c_str());
  }
  return std::string(buffer.data());
}

}  // namespace

// "-12" is built as 2, then 2 + 1 * 10 = 12, then negated at the '-', where the scan stops.
int64_t ParsePDBInteger(std::string_view field) {
  int64_t sum = 0;
  int64_t place = 1;
  for (size_t i = field.size(); i-- > 0;) {
    const char c = field[i];
    if (c == ' ') break;
    if (c == '-') {
      sum = -sum;
      break;
    }
    // Unsigned arithmetic: a field of letters gives a meaningless value, but
    // never an overflow.
    sum = static_cast<int64_t>(static_cast<uint64_t>(sum) +
                               static_cast<uint64_t>(c - '0') * static_cast<uint64_t>(place));
    place = static_cast<int64_t>(static_cast<uint64_t>(place) * 10u);
  }
  return sum;
}

int64_t ParseHybrid36(std::string_view field, size_t width) {
  // A field of another length is read as decimal. The limit of 8 keeps the powers of 36 far inside
  // 64 bits.
  if (width == 0 || width > 8 || field.size() != width) return ParsePDBInteger(field);
  const char first = field[0];
  const bool upper = first >= 'A' && first <= 'Z';
  const bool lower = first >= 'a' && first <= 'z';
  if (!upper && !lower) return ParsePDBInteger(field);
  int64_t value = 0;
  for (char c : field) {
    const int64_t digit = Base36Digit(c, upper);
    if (digit < 0) return 0;
    value = value * 36 + digit;
  }
  int64_t power36 = 1;
  int64_t power10 = 1;
  for (size_t i = 0; i + 1 < width; ++i) power36 *= 36;
  for (size_t i = 0; i < width; ++i) power10 *= 10;
  // The offsets join the ranges without a gap. For width 5 the decimals end at 99999, "A0000" is
  // 10 * 36^4 and becomes 100000, "ZZZZZ" becomes 43770015 and "a0000" becomes 43770016.
  return upper ? value - 10 * power36 + power10 : value + 16 * power36 + power10;
}

// The mapping is held by `file` until ParseText has returned, as the text is read in place. A file
// that cannot be mapped gets the same report as an empty one.
Structure* PDBTextParser::Parse(const std::string& path) {
  if (m_cancel.load()) return nullptr;
  std::unique_ptr<MappedText> file;
  try {
    file = std::make_unique<MappedText>(path);
  } catch (const std::runtime_error&) {
    file.reset();
  }
  if (!file || file->Size() == 0) {
    ReportParseFailure(Format("Error parsing \"%s\". File size is 0.", path));
    return nullptr;
  }
  return ParseText(file->Data(), file->Size(), path);
}

Structure* PDBTextParser::ParseText(const char* data, size_t size, const std::string& path) {
  if (m_cancel.load()) return nullptr;
  if (size == 0) {
    ReportParseFailure(Format("Error parsing \"%s\". File size is 0.", path));
    return nullptr;
  }
  // The structure still held from an earlier parse is deleted here, so a pointer to it must not be
  // used afterwards. Empty input returns before this point and leaves it alone.
  delete m_structure;
  m_structure = new Structure();
  Structure& structure = *m_structure;
  Builder builder(structure, m_mutex, [this](Residue& r) { AddResidueBonds(r); });

  const std::string_view text(data, size);
  char delimiter = '\n';
  size_t position = 0;
  long long lineNumber = 0;
  bool firstModelDone = false;
  m_progress = 0;
  while (position < text.size()) {
    if (m_cancel.load()) break;
    size_t end = text.find(delimiter, position);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(position, end - position);
    position = next;
    m_progress = static_cast<int32_t>(
        std::llround(static_cast<double>(position) * 100.0 / static_cast<double>(text.size())));

    // The delimiter test lets this restart happen only once; otherwise a one-line text without CR
    // would match again forever. The line number is still 0, so counting begins at the first CR
    // line.
    if (lineNumber == 0 && delimiter == '\n' && line.size() == text.size()) {
      // No LF anywhere: the lines end in CR alone. Read again from the start.
      delimiter = '\r';
      position = 0;
      continue;
    }
    ++lineNumber;

    // Only the first model is read, as structure viewers draw it: the models
    // of an NMR ensemble are alternatives, not parts of one molecule.
    if (StartsWith(line, "ENDMDL")) {
      firstModelDone = true;
      continue;
    }
    const bool isAtom =
        line.size() >= 6 && (StartsWith(line, "ATOM") || StartsWith(line, "HETATM"));
    const char* const record = StartsWith(line, "ATOM") ? "ATOM" : "HETATM";
    // A record cut before its coordinates would place an atom at the origin.
    std::string_view content = line;
    // The CR of a CRLF ending must not count towards the record's length.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    // Column 54 is the last one of the z coordinate, so passing this test also guarantees the
    // name, number and coordinate columns read below.
    if (isAtom && content.size() < 54) {
      ReportParseFailure(Format("Error parsing \"%s\".\n%s record is too short on line %lld.",
                                path, record, lineNumber));
      return nullptr;
    }
    // Only atoms of later models are dropped. CONECT records are still read, since they stand
    // after the models.
    if (isAtom && firstModelDone) continue;
    if (isAtom) {
      Atom atom;
      char symbol[2] = {' ', ' '};
      // The element is right-justified in two columns, so " C" becomes 'C' and a blank, while "CA"
      // is kept as it is.
      auto takeSymbol = [&](size_t column) {
        if (line[column - 1] == ' ') {
          symbol[0] = line[column];
          symbol[1] = ' ';
        } else {
          symbol[0] = line[column - 1];
          symbol[1] = line[column];
        }
      };
      // Without an element in columns 77 and 78 it is taken from the start of the atom name. There
      // " CA " gives carbon and "CA  " gives calcium.
      if (line.size() >= 78 && !(line[76] == ' ' && line[77] == ' ')) {
        takeSymbol(77);
      } else if (line.size() >= 14) {
        takeSymbol(13);
      }
      if (line.size() >= 26) {
        SetElementInfo(atom, symbol);
        for (int i = 0; i < 4; ++i) atom.name[i] = line[12 + i];
        for (int i = 0; i < 3; ++i) atom.residueName[i] = line[17 + i];
        atom.chainId[0] = line[21];
        if (!ParseNumberField(Columns(line, 7, 11), 5, atom.serial) ||
            !ParseNumberField(Columns(line, 23, 26), 4, atom.residueSequence)) {
          ReportParseFailure(Format("Error parsing \"%s\".\n%s record is malformed on line %lld.",
                                    path, record, lineNumber));
          return nullptr;
        }
      }
      if (line.size() >= 54) {
        const bool ok = ParseCoordinate(Columns(line, 31, 38), atom.position.x) &&
                        ParseCoordinate(Columns(line, 39, 46), atom.position.y) &&
                        ParseCoordinate(Columns(line, 47, 54), atom.position.z);
        if (!ok) {
          ReportParseFailure(Format("Error parsing \"%s\".\n%s record is malformed on line %lld.",
                                    path, record, lineNumber));
          return nullptr;
        }
      }
      // Moves the residue name to the left: " DA" becomes "DA " and "  A" becomes "A  ". It has to
      // happen before AddAtom, which copies the name into a new residue.
      char* r = atom.residueName;
      if (r[0] == ' ' && r[1] != ' ') {
        r[0] = r[1];
        r[1] = r[2];
        r[2] = ' ';
      } else if (r[0] == ' ' && r[1] == ' ') {
        r[0] = r[2];
        r[2] = ' ';
      }
      builder.AddAtom(atom);
    } else if (line.size() >= 11 && StartsWith(line, "CONECT")) {
      // A serial that does not read names no atom: no bond is made from a
      // guess.
      int64_t serials[5] = {0, 0, 0, 0, 0};
      size_t count = 0;
      bool ok = ParseNumberField(Columns(line, 7, 11), 5, serials[count++]);
      // Up to four partners, starting at columns 12, 17, 22 and 27. A field counts only when the
      // line holds all five of its columns, so `count` stays within the array.
      for (size_t column = 12; ok && column <= 27 && content.size() >= column + 4; column += 5)
        ok = ParseNumberField(Columns(line, column, column + 4), 5, serials[count++]);
      if (!ok) {
        ReportParseFailure(Format("Error parsing \"%s\".\n%s record is malformed on line %lld.",
                                  path, "CONECT", lineNumber));
        return nullptr;
      }
      const Atom* first = builder.FindBySerial(serials[0]);
      if (!first) continue;
      for (size_t k = 1; k < count; ++k) {
        const Atom* second = builder.FindBySerial(serials[k]);
        // Blank partner fields read 0 and find no atom, so they are passed over, as are serials
        // that no atom read so far carries.
        if (second) builder.AddBond(*first, *second);
      }
    }
  }
  // On cancellation the last residue stays unfinished; the partial structure remains in
  // m_structure.
  if (m_cancel.load()) return nullptr;
  builder.FinishLast();
  return m_structure;
}

}  // namespace Molecular
