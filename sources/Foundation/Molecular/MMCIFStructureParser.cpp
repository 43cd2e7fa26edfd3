/*
 * Turns the atom and connection tables of a structure file into chains, residues, atoms and bonds.
 * Parse and ParseText start a fresh Structure and run the CIF parser, which calls the handlers
 * registered in the constructor; Finish then turns the outcome into a pointer or null. Each
 * handler binds column readers to the fields of a reused record, and ReadRow fills that record one
 * row at a time. ReadConnections only queues pairs in m_pendingConnections; ReadAtomSites resolves
 * them after its own rows. Both loops stop when m_cancel is set.
 */
#include "Foundation/Molecular/MMCIFStructureParser.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace Molecular {
namespace {

// Copies up to `width` bytes of the value over `width` blanks.
void MMCIFCopyName(char* target, size_t width, const char* start, const char* end) {
  // The blanks also wipe what an earlier value left. With width 4, "CA" gives "CA  " and "ABCDE"
  // gives "ABCD". No NUL is written, so code that reads these fields has to supply the width
  // itself.
  for (size_t i = 0; i < width; ++i) target[i] = ' ';
  for (size_t i = 0; i < width && start + i < end; ++i) target[i] = start[i];
}

}  // namespace

// Both lambdas hold this object's address, so they are valid only while the object stays where it
// was built.
MMCIFStructureParser::MMCIFStructureParser() {
  RegisterPDBxStyleHandlers();
  AddCategoryHandler("atom_site", [this] { ReadAtomSites(); });
  AddCategoryHandler("struct_conn", [this] { ReadConnections(); });
}

int64_t MMCIFStructureParser::ParseCIFInteger(const char* start) {
  const char* p = start;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Accumulated in 32 bits as the stored files expect; unsigned so that an
  // overlong number wraps instead of overflowing.
  uint32_t value = 0;
  // Stops at the first byte that is not a digit: "-12(3)" accumulates 12, skips the uncertainty in
  // brackets and returns -12.
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  // The step through int32_t restores the sign before widening. The digits 4294967295 therefore
  // come back as -1, and 4294967297 has already wrapped to 1.
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

// Collects all digits in one integer and counts where the point belongs, scaling once at the end.
// "-12.345(6)" gives mantissa 12345 and decimalExponent -3, stops at the bracket and returns
// -12.345.
double MMCIFStructureParser::ParseCIFNumber(const char* start) {
  uint64_t mantissa = 0;
  int64_t decimalExponent = 0;
  int64_t exponentPart = 0;
  bool negative = false, point = false, exponentMode = false, negativeExponent = false;
  bool digit = false;
  // Beyond 18 digits the mantissa would overflow: later digits only move the
  // decimal point.
  constexpr uint64_t kMantissaLimit = 100000000000000000ull;
  constexpr int64_t kExponentLimit = 100000;
  const char* p = start;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (exponentMode) {
        // The cap keeps a long run of exponent digits from overflowing: the last accepted step
        // starts below 100000, so the part never exceeds 999999.
        if (exponentPart < kExponentLimit) exponentPart = exponentPart * 10 + (c - '0');
      } else {
        digit = true;
        // The test comes before the digit is added, so a mantissa below 10^17 may still grow to 18
        // digits, which fits 64 bits. Past that, a digit before the point raises the exponent and
        // one after it is dropped.
        if (mantissa < kMantissaLimit) {
          mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
          if (point) --decimalExponent;
        } else if (!point) {
          ++decimalExponent;
        }
      }
    } else if (c == '.') {
      if (point || exponentMode) break;
      point = true;
    } else if (c == '-') {
      if (exponentMode) {
        negativeExponent = true;
      } else if (p == start) {
        negative = true;
      } else {
        break;
      }
    } else if (c == '+') {
      // A sign at the start or in the exponent; anywhere else it ends the
      // number.
      if (!exponentMode && p != start) break;
    } else if ((c == 'e' || c == 'E') && !exponentMode) {
      exponentMode = true;
    } else {
      break;
    }
  }
  if (!digit) return std::numeric_limits<double>::quiet_NaN();
  const int64_t power = decimalExponent + (negativeExponent ? -exponentPart : exponentPart);
  static const double kUp[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static const double kDown[] = {1, 0.1, 0.01, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
  double value = static_cast<double>(mantissa);
  // Powers from -9 to 9 come from the tables and need no call to std::pow, which covers ordinary
  // coordinates. A power of 0 leaves the value as it is.
  if (power >= 1 && power <= 9) {
    value *= kUp[power];
  } else if (power <= -1 && power >= -9) {
    value *= kDown[-power];
  } else if (power != 0) {
    value *= std::pow(10.0, static_cast<double>(power));
  }
  return negative ? -value : value;
}

// Reads the atom rows into chains and residues, adds the bonds inside each residue as soon as the
// rows move on to another one, and last resolves the queued connections against the finished
// atoms.
void MMCIFStructureParser::ReadAtomSites() {
  Structure& structure = *m_structure;
  Atom row;
  char symbol[2] = {' ', ' '};
  std::vector<CIFColumnReader> readers(9);
  auto integer = [](int64_t& target) {
    // The capture refers to the field of `row` itself, not to the helper's parameter, so the
    // reader stays usable after the helper has returned. It also means `row` must outlive the
    // readers and be reset in place.
    return [&target](const char* start) { target = ParseCIFInteger(start); };
  };
  auto number = [](float& target) {
    return [&target](const char* start) { target = static_cast<float>(ParseCIFNumber(start)); };
  };
  auto name = [](char* target, size_t width) {
    return [target, width](const char* start, const char* end) {
      MMCIFCopyName(target, width, start, end);
    };
  };
  // The author's residue name and number, and the label chain, are read
  // when the file has them; the dictionary requires only the other of each
  // pair, which files written by other programs may give alone.
  auto either = [this](const char* preferred, const char* other) {
    int32_t column = FindColumn(preferred, false);
    if (column < 0) column = FindColumn(other, false);
    if (column < 0)
      Throw(std::string("the item _atom_site.") + preferred + " (or _atom_site." + other +
            ") is missing");
    return column;
  };
  readers[0].column = FindColumn("id", true);
  readers[0].readValue = integer(row.serial);
  readers[1].column = FindColumn("type_symbol", true);
  readers[1].wantsEnd = true;
  readers[1].readValueRange = name(symbol, 2);
  readers[2].column = FindColumn("label_atom_id", true);
  readers[2].wantsEnd = true;
  readers[2].readValueRange = name(row.name, 4);
  readers[3].column = either("auth_comp_id", "label_comp_id");
  readers[3].wantsEnd = true;
  readers[3].readValueRange = name(row.residueName, 4);
  readers[4].column = either("auth_seq_id", "label_seq_id");
  readers[4].readValue = integer(row.residueSequence);
  readers[5].column = either("label_asym_id", "auth_asym_id");
  readers[5].wantsEnd = true;
  readers[5].readValueRange = name(row.chainId, 2);
  readers[6].column = FindColumn("Cartn_x", true);
  readers[6].readValue = number(row.position.x);
  readers[7].column = FindColumn("Cartn_y", true);
  readers[7].readValue = number(row.position.y);
  readers[8].column = FindColumn("Cartn_z", true);
  readers[8].readValue = number(row.position.z);

  int64_t chainIndex = -1;
  // Chain and residue are remembered as indices because push_back may move the vectors' elements
  // and would leave pointers dangling.
  std::pair<int64_t, int64_t> previous{-1, -1};
  std::set<std::pair<int64_t, int64_t>> finished;
  auto finishPrevious = [&] {
    // The insert fails for a residue already in the set, so AddResidueBonds runs at most once for
    // each residue even if the rows leave it and come back.
    if (previous.first < 0 || !finished.insert(previous).second) return;
    AddResidueBonds(structure.chains[previous.first].residues[previous.second]);
  };
  auto sameChain = [](const char a[2], const char b[2]) { return a[0] == b[0] && a[1] == b[1]; };

  while (!m_cancel.load() && ReadRow(readers)) {
    SetElementInfo(row, symbol);
    // Rows of one chain usually follow each other, so the current chain is tried first. Only a
    // change of id searches the list, which lets a chain that is interrupted by another continue
    // instead of being opened twice.
    if (chainIndex < 0 || !sameChain(structure.chains[chainIndex].id, row.chainId)) {
      chainIndex = -1;
      for (size_t i = 0; i < structure.chains.size(); ++i) {
        if (sameChain(structure.chains[i].id, row.chainId)) {
          chainIndex = static_cast<int64_t>(i);
          break;
        }
      }
      if (chainIndex < 0) {
        Chain chain;
        chain.id[0] = row.chainId[0];
        chain.id[1] = row.chainId[1];
        structure.chains.push_back(std::move(chain));
        chainIndex = static_cast<int64_t>(structure.chains.size()) - 1;
      }
    }
    Chain& chain = structure.chains[chainIndex];
    // Only the chain's last residue is compared. Rows numbered 5, 5, 6 make two residues, and a
    // later 5 opens a third. The name comes from the row that opens the residue.
    if (chain.residues.empty() || chain.residues.back().sequence != row.residueSequence) {
      chain.residues.emplace_back();
      chain.residues.back().sequence = row.residueSequence;
      for (int i = 0; i < 3; ++i) chain.residues.back().name[i] = row.residueName[i];
    }
    const std::pair<int64_t, int64_t> residue(chainIndex,
                                              static_cast<int64_t>(chain.residues.size()) - 1);
    // Must run before `previous` is overwritten, since finishPrevious works on the residue being
    // left.
    if (previous.first >= 0 && previous != residue) finishPrevious();
    previous = residue;
    chain.residues.back().atoms.push_back(row);
    chain.atoms.push_back(row);

    // The reset clears each field, so nothing from this row leaks into the next. The element is
    // carried over, so SetElementInfo receives the last row's element along with the new symbol.
    const ElementInfo keep = row.element;
    row = Atom();
    row.element = keep;
    symbol[0] = symbol[1] = ' ';
    const auto offset = static_cast<int64_t>(GetInputOffset());
    // An offset of 250 in 1000 bytes shows 25. The test also keeps a size of 0 from reaching the
    // division.
    if (offset < m_fileSize) {
      m_progress = static_cast<int32_t>(
          std::llround(static_cast<double>(offset) * 100.0 / static_cast<double>(m_fileSize)));
    }
  }

  if (!m_pendingConnections.empty()) {
    // The first atom of each (chain, sequence, name), in chain order.
    using Key = std::tuple<std::string, int64_t, std::string>;
    // emplace ignores a key that is already present, so the first of several atoms with the same
    // chain, number and name wins. The pointers hold because no chain or atom is added from here
    // on.
    std::map<Key, const Atom*> first;
    for (const Chain& chain : structure.chains) {
      const std::string id(chain.id, 2);
      for (const Atom& atom : chain.atoms) {
        first.emplace(Key(id, atom.residueSequence, std::string(atom.name, 4)), &atom);
      }
    }
    auto find = [&](const Atom& partner) -> const Atom* {
      auto it = first.find(Key(std::string(partner.chainId, 2), partner.residueSequence,
                               std::string(partner.name, 4)));
      // An atom whose serial is 0 counts as not found, and a connection lacking either partner is
      // dropped without a report.
      if (it == first.end() || it->second->serial == 0) return nullptr;
      return it->second;
    };
    for (const Bond& connection : m_pendingConnections) {
      const Atom* a = find(connection.first);
      const Atom* b = find(connection.second);
      if (a && b) structure.bonds.push_back(Bond{*a, *b});
    }
  }

  // The loop finishes a residue only when the next one begins, so the last one is still open here.
  // Without any rows `previous` is still -1 and nothing happens.
  if (!m_cancel.load()) finishPrevious();
}

// Queues each connection as two partly filled atoms: only name, residue number and chain are set,
// which is just what the lookup in ReadAtomSites uses as its key.
void MMCIFStructureParser::ReadConnections() {
  Atom first, second;
  std::vector<CIFColumnReader> readers(6);
  // Partner 0 takes readers 0 to 2 and partner 1 takes readers 3 to 5. The widths 4 and 2 have to
  // match those used for atom rows, or the keys would never be equal.
  auto setup = [&](size_t index, const char* item, Atom& atom) {
    CIFColumnReader& nameReader = readers[index * 3];
    nameReader.column = FindColumn(std::string(item) + "_label_atom_id", true);
    nameReader.wantsEnd = true;
    nameReader.readValueRange = [&atom](const char* start, const char* end) {
      MMCIFCopyName(atom.name, 4, start, end);
    };
    CIFColumnReader& sequenceReader = readers[index * 3 + 1];
    sequenceReader.column = FindColumn(std::string(item) + "_auth_seq_id", true);
    sequenceReader.readValue = [&atom](const char* start) {
      atom.residueSequence = ParseCIFInteger(start);
    };
    CIFColumnReader& chainReader = readers[index * 3 + 2];
    chainReader.column = FindColumn(std::string(item) + "_label_asym_id", true);
    chainReader.wantsEnd = true;
    chainReader.readValueRange = [&atom](const char* start, const char* end) {
      MMCIFCopyName(atom.chainId, 2, start, end);
    };
  };
  setup(0, "ptnr1", first);
  setup(1, "ptnr2", second);
  while (!m_cancel.load() && ReadRow(readers)) {
    // The pair is copied into the queue, so both records can be cleared for the next row while the
    // readers keep pointing at them.
    m_pendingConnections.push_back(Bond{first, second});
    const auto offset = static_cast<int64_t>(GetInputOffset());
    if (offset < m_fileSize) {
      m_progress = static_cast<int32_t>(
          std::llround(static_cast<double>(offset) * 100.0 / static_cast<double>(m_fileSize)));
    }
    first = Atom();
    second = Atom();
  }
}

// An error is looked at before a cancel, so a failure is reported even if both happened. A cancel
// alone returns null without a message.
Structure* MMCIFStructureParser::Finish(const std::string& path, const std::string& error) {
  if (!error.empty()) {
    ReportParseFailure("Error parsing \"" + path + "\".\n" + error + ".");
    return nullptr;
  }
  if (m_cancel.load()) return nullptr;
  // The categories after the last handled one are read too.
  m_progress = 100;
  // The parser keeps ownership: the next Parse or ParseText deletes this structure, so callers
  // must be done with it by then.
  return m_structure;
}

Structure* MMCIFStructureParser::Parse(const std::string& path) {
  delete m_structure;
  m_structure = new Structure();
  m_progress = 0;
  std::string error;
  try {
    {
      // Opening at the end makes tellg give the size, which is needed only for the progress. A
      // failed open throws nothing here and leaves the error to ParseCIFFile.
      std::ifstream file(path, std::ios::binary | std::ios::ate);
      if (file) m_fileSize = static_cast<int64_t>(file.tellg());
    }
    ParseCIFFile(path);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "unknown failure";
  }
  return Finish(path, error);
}

Structure* MMCIFStructureParser::ParseText(const char* text, const std::string& name) {
  delete m_structure;
  m_structure = new Structure();
  m_progress = 0;
  // The length plays the part of the file size, so the handlers compute progress in the same way
  // for text in memory.
  m_fileSize = static_cast<int64_t>(std::strlen(text));
  std::string error;
  try {
    ParseCIFText(text);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "unknown failure";
  }
  return Finish(name, error);
}

}  // namespace Molecular
