// Reading landmark CSV tables: the line splitter, the field tokenizer and
// the row reader that gathers rows into landmarks, and the patch layout the
// import gives a whole grid. Pure functions of the text, apart from warnings:
// the fuzz target runs them without a manager.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <boost/token_functions.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "SBFramework/SBAssert.h"
#include "palette/Palette.h"

namespace {

// These values index both the header names and ParseCSV's column table, so a new column goes
// before the count and at the same place in the name list.
enum LandmarkImportColumn {
  kLandmarkImportX,
  kLandmarkImportY,
  kLandmarkImportZ,
  kLandmarkImportR,
  kLandmarkImportG,
  kLandmarkImportB,
  kLandmarkImportRadius,
  kLandmarkImportLabelX,
  kLandmarkImportLabelY,
  kLandmarkImportLabelZ,
  kLandmarkImportMulti,
  kLandmarkImportType,
  kLandmarkImportExtraX,
  kLandmarkImportExtraY,
  kLandmarkImportMesh,
  kLandmarkImportColumnCount
};

// Kept in lower case because ParseCSV lowers each header before comparing: "Label X" matches
// "label x". Spaces are not trimmed.
const char* const kLandmarkImportNames[kLandmarkImportColumnCount] = {"x",
                                                                      "y",
                                                                      "z",
                                                                      "r",
                                                                      "g",
                                                                      "b",
                                                                      "radius",
                                                                      "label x",
                                                                      "label y",
                                                                      "label z",
                                                                      "multiplacement",
                                                                      "type",
                                                                      "extrax",
                                                                      "extray",
                                                                      "meshname"};

// Grids beyond this many extra points per gap are not patch grids anyone
// places (and would ask for millions of points).
constexpr int kLandmarkImportMaxExtra = 1000;

// std::stof and std::stoi, with the errors named as a reader expects them.
float LandmarkImportFloat(const std::string& field) {
  // stof accepts a numeric start and ignores what follows, so "1.5mm" reads as 1.5; an empty field
  // throws. ParseCSV puts the line number in front of the message.
  try {
    return std::stof(field);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("invalid stof argument");
  } catch (const std::out_of_range&) {
    throw std::runtime_error("stof argument out of range");
  }
}

int LandmarkImportInt(const std::string& field) {
  try {
    return std::stoi(field, nullptr, 10);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::runtime_error("stoi argument out of range");
  }
}

// A colour channel, truncated toward zero; a value no int holds is refused
// rather than converted (which would be undefined).
int LandmarkImportChannel(const std::string& field) {
  const float value = LandmarkImportFloat(field);
  // Written as a negated comparison so that NaN, which fails every ordering test, is refused too.
  // 254.9 passes and becomes 254.
  if (!(std::fabs(value) < 2147483520.0f)) throw std::runtime_error("colour value out of range");
  return static_cast<int>(value);
}

int LandmarkImportExtra(const std::string& field) {
  const int value = LandmarkImportInt(field);
  if (value < 0 || value > kLandmarkImportMaxExtra)
    throw std::runtime_error("extra point count " + std::to_string(value) + " out of range");
  return value;
}

// An empty line counts as blank, which covers the empty last entry left by a final line break. A
// line of commas does not.
bool LandmarkImportBlank(const std::string& line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Quotes and backslashes stay in the lines for SplitCSVFields to interpret. A doubled quote
// toggles the state twice and so leaves it unchanged, and a line break inside quotes stays part of
// its row.
std::vector<std::string> SplitCSVLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      line += c;
    } else if (c == '\r' && !quoted) {
      // Dropping the carriage return outside quotes makes "\r\n" end a line just as "\n" does.
      continue;
    } else if (c == '\n' && !quoted) {
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      line.clear();
    } else {
      line += c;
    }
  }
  // Pushed even when empty, so the result has at least one entry and ParseCSV can read the header
  // without a check. "a\nb\n" gives "a", "b" and "".
  lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> SplitCSVFields(const std::string& line) {
  // Boost's escaped list rules (backslash escapes, quotes toggled and
  // removed, commas outside quotes separate), and inside quotes a doubled
  // quote stands for one, as RFC 4180 writers (our exports, spreadsheets,
  // Python's csv module) write a quote in a field: Boost's tokenizer alone
  // would drop both.
  std::vector<std::string> fields;
  // No fields at all, rather than one empty field: an empty header therefore has no label column,
  // and ParseCSV returns false.
  if (line.empty()) return fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (++i == line.size()) throw boost::escaped_list_error("cannot end with escape");
      const char e = line[i];
      // Other escapes throw, so an unescaped path such as C:\temp stops the import; ParseCSV
      // catches the error and adds the line.
      if (e == 'n')
        field += '\n';
      else if (e == '"' || e == ',' || e == '\\')
        field += e;
      else
        throw boost::escaped_list_error("unknown escape sequence");
    } else if (c == '"') {
      // Only a quote met inside quotes can be half of a pair. In an empty quoted field the first
      // quote opens and the second, followed by a comma, closes. The row "a ""b""",2 gives a "b"
      // and 2.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it; "a," gives "a" and an empty field.
  fields.push_back(std::move(field));
  return fields;
}

// Returns false when the header has no label column and throws on a malformed row; the result is
// empty in both cases. Rows are first gathered by label, then incomplete patches are turned into
// points.
bool LandmarkManager::ParseCSV(const std::string& input, const ProjectIO::CoordinateFrame& frame,
                               CSVImport& result) {
  result = CSVImport();
  // Spreadsheets write the UTF-8 signature before the header.
  std::string text = input;
  // Left in place, the signature would become part of the first header name, and "label" would not
  // be recognised there.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const std::vector<std::string> lines = SplitCSVLines(text);

  // Declared outside the try block so that the handler can name the line being read.
  size_t line = 0;
  try {
    // Header.
    int labelColumn = -1;
    int columns[kLandmarkImportColumnCount];
    std::fill(std::begin(columns), std::end(columns), -1);
    const std::vector<std::string> header = SplitCSVFields(lines[0]);
    for (size_t i = 0; i < header.size(); ++i) {
      std::string name = header[i];
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The first match wins, and an unnamed first column also counts as the label column. "label
      // x" is a different name and falls through to the lookup below.
      if (labelColumn < 0 && (name == "label" || name == "landmark" || (i == 0 && name.empty()))) {
        labelColumn = static_cast<int>(i);
        continue;
      }
      for (int c = 0; c < kLandmarkImportColumnCount; ++c) {
        // With duplicate headers the leftmost column is used.
        if (columns[c] < 0 && name == kLandmarkImportNames[c]) {
          columns[c] = static_cast<int>(i);
          break;
        }
      }
    }
    if (labelColumn < 0) return false;

    int64_t nextPointId = 1;
    int64_t nextPatchId = 1;
    for (line = 1; line < lines.size(); ++line) {
      if (LandmarkImportBlank(lines[line])) continue;
      const std::vector<std::string> fields = SplitCSVFields(lines[line]);
      const int n = static_cast<int>(fields.size());
      // A row may be shorter than the header, as the placed export writes for unplaced landmarks.
      // Call field only after holds, since an absent column has index -1. A field that is present
      // but empty still counts as held, so an empty coordinate is an error, not a missing
      // position.
      const auto holds = [&](int column) { return columns[column] >= 0 && columns[column] < n; };
      const auto field = [&](int column) -> const std::string& {
        return fields[static_cast<size_t>(columns[column])];
      };
      if (labelColumn >= n) {
        Print(LOG_WARNING, "Landmark import: line %zu has no label field; it is skipped", line);
        continue;
      }
      const std::string& label = fields[static_cast<size_t>(labelColumn)];
      // The fallback colour depends on the line number, and a file colour replaces it only when
      // all three channels are held. Only the first row of a label sets the landmark's colour.
      glm::ivec3 color = GetiVec3Color(static_cast<int>(line));
      if (holds(kLandmarkImportR) && holds(kLandmarkImportG) && holds(kLandmarkImportB))
        color = glm::ivec3(LandmarkImportChannel(field(kLandmarkImportR)),
                           LandmarkImportChannel(field(kLandmarkImportG)),
                           LandmarkImportChannel(field(kLandmarkImportB)));
      bool isPatch = false;
      bool isMulti = false;
      // A multiplacement column in the header overrides the type column, even for rows too short
      // to reach it, so such a file yields no patches.
      if (holds(kLandmarkImportMulti)) {
        isMulti = field(kLandmarkImportMulti) == "y" || field(kLandmarkImportMulti) == "Y";
      } else if (columns[kLandmarkImportMulti] < 0 && holds(kLandmarkImportType)) {
        // Unlike the headers, these values are matched with case: "patch" is read as a point.
        isPatch = field(kLandmarkImportType) == "Patch";
        isMulti = field(kLandmarkImportType) == "Multi-Point";
      }
      // Every field of the row is converted before the row changes anything.
      bool hasPosition = false;
      glm::vec3 position(0.0f);
      glm::vec3 labelPosition(0.0f);
      // -1 marks a radius the file did not give; LandmarkManager::Update looks for exactly this
      // value and replaces it.
      float radius = -1.0f;
      if (holds(kLandmarkImportX) && holds(kLandmarkImportY) && holds(kLandmarkImportZ)) {
        hasPosition = true;
        // Positions are converted from the file's frame to centre origin and physical units, the
        // frame the exports convert from.
        position = frame.FromCustomFrame(glm::vec3(LandmarkImportFloat(field(kLandmarkImportX)),
                                                   LandmarkImportFloat(field(kLandmarkImportY)),
                                                   LandmarkImportFloat(field(kLandmarkImportZ))),
                                         ProjectIO::CoordinateFrame::Center,
                                         ProjectIO::CoordinateFrame::PhysicalUnits);
        labelPosition = position;
        if (holds(kLandmarkImportLabelX) && holds(kLandmarkImportLabelY) &&
            holds(kLandmarkImportLabelZ))
          labelPosition = frame.FromCustomFrame(
              glm::vec3(LandmarkImportFloat(field(kLandmarkImportLabelX)),
                        LandmarkImportFloat(field(kLandmarkImportLabelY)),
                        LandmarkImportFloat(field(kLandmarkImportLabelZ))),
              ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
        if (holds(kLandmarkImportRadius))
          radius = LandmarkImportFloat(field(kLandmarkImportRadius));
      }

      if (!isPatch) {
        PointLandmark* point = nullptr;
        // The label is the identity of a landmark within the file. The pointer is looked up anew
        // for each row because adding to the vector can move its elements.
        for (PointLandmark& p : result.points)
          if (p.label == label) point = &p;
        if (!point) {
          result.points.emplace_back(label, color, isMulti);
          point = &result.points.back();
          point->id = nextPointId++;
        } else {
          // A repeated label makes the landmark multi-placement whatever its type says: two
          // "Point" rows named A become one landmark with up to two placements.
          point->isMultiPlacement = true;
        }
        if (hasPosition) point->Place(radius, position, labelPosition);
      } else {
        PatchLandmark* patch = nullptr;
        for (PatchLandmark& p : result.patches)
          if (p.label == label) patch = &p;
        if (!patch) {
          // The point counts and mesh name come from the first row of a label; later rows add only
          // their positions.
          PatchLandmark fresh(label, color);
          fresh.id = nextPatchId++;
          if (holds(kLandmarkImportExtraX))
            fresh.extraPointsX = LandmarkImportExtra(field(kLandmarkImportExtraX));
          if (holds(kLandmarkImportExtraY))
            fresh.extraPointsY = LandmarkImportExtra(field(kLandmarkImportExtraY));
          if (holds(kLandmarkImportMesh)) fresh.targetMeshName = field(kLandmarkImportMesh);
          result.patches.push_back(std::move(fresh));
          patch = &result.patches.back();
        }
        if (hasPosition) {
          GridPoint g;
          g.snapPos = g.interpPos = position;
          // Grid points keep the order of the rows, and SetGridLayout later addresses them by
          // index, so reordering rows changes the grid.
          patch->grid.push_back(g);
        }
      }
    }
    // Patches that are not a whole grid on a named mesh become
    // multi-placement points after the file's own points.
    for (auto it = result.patches.begin(); it != result.patches.end();) {
      // Three outcomes follow: a full grid on a named mesh gets its layout, any other patch with
      // positions becomes a point landmark, and a patch without positions stays as an unplaced
      // patch.
      const size_t cells = static_cast<size_t>(it->TotalX()) * static_cast<size_t>(it->TotalY());
      if (it->grid.size() == cells && !it->targetMeshName.empty()) {
        SetGridLayout(*it, true);
      } else if (!it->grid.empty()) {
        PointLandmark point(it->label, it->color, true);
        // Continues the numbering of the file's points, so the ids stay unique.
        point.id = nextPointId++;
        for (const GridPoint& g : it->grid)
          point.placements.emplace_back(0.1f, g.snapPos, g.snapPos);
        result.points.push_back(std::move(point));
        // erase returns the next element, so the increment at the end of the loop must be skipped.
        it = result.patches.erase(it);
        continue;
      }
      ++it;
    }
  } catch (const std::exception& error) {
    // Discards the rows read before the error, so the caller gets no partial import.
    result = CSVImport();
    throw std::runtime_error("line " + std::to_string(line) + ": " + error.what());
  }
  return true;
}

void LandmarkManager::SetGridLayout(PatchLandmark& patch, bool lockCorners) {
  const int columns = patch.TotalX();
  const int rows = patch.TotalY();
  // Besides the size needed for indexing, this rules out an extra count of -1, which would make
  // the modulo below divide by zero.
  if (patch.extraPointsX < 0 || patch.extraPointsY < 0 ||
      patch.grid.size() != static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
    Print(LOG_WARNING,
          "The grid of the patch %s does not have its %d x %d points; no layout is set",
          patch.label.c_str(), columns, rows);
    return;
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      GridPoint& g = patch.grid[static_cast<size_t>(patch.XY(x, y))];
      const bool rowBorder = y == 0 || y == rows - 1;
      const bool columnBorder = x == 0 || x == columns - 1;
      // Anchors lie only on the border, one every extra + 1 points. With two extra points in X,
      // the top and bottom rows have anchors at x = 0, 3, 6 and so on.
      g.isAnchor = (rowBorder && x % (patch.extraPointsX + 1) == 0) ||
                   (columnBorder && y % (patch.extraPointsY + 1) == 0);
      // Locks are only added here; without lockCorners, existing locks stay as they are.
      if (lockCorners && rowBorder && columnBorder) g.isLocked = true;
    }
  }
}
