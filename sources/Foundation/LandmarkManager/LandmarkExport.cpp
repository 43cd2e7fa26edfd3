// The landmark export files: the basic and the placed CSV of one project,
// the position CSV of several projects, and TPS files of one specimen or of
// one specimen per project.
//
// CSV files are RFC 4180 with "\n" line ends: labels and project names are
// always quoted, with embedded quotes doubled, so a comma, quote or line
// break in a label never breaks a row; a mesh name is quoted only when it
// needs to be. Coordinates are "%f" (six digits after the point). Each file
// is built whole in memory and written in one go; a file that could not be
// written whole is removed and the export answers false.
#include <charconv>
#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBWholeFile.h"

namespace {

constexpr ProjectIO::CoordinateFrame::Origin kLandmarkSourceOrigin =
    ProjectIO::CoordinateFrame::Center;
constexpr ProjectIO::CoordinateFrame::Units kLandmarkSourceUnits =
    ProjectIO::CoordinateFrame::PhysicalUnits;

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Quoted only when a reader would otherwise split or cut the field.
void AppendPlainField(std::string& out, const std::string& text) {
  if (text.find_first_of("\",\r\n") == std::string::npos)
    out += text;
  else
    AppendQuoted(out, text);
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// "%f" of the value: to_chars in fixed notation with six digits is the same
// exactly rounded text, several times faster.
void AppendFixed(std::string& out, float value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::fixed, 6);
  if (result.ec == std::errc()) {
    out.append(buffer, result.ptr);
  } else {
    const int n = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    if (n > 0) out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  }
}

void AppendPoint(std::string& out, const glm::vec3& p, char separator) {
  AppendFixed(out, p.x);
  out += separator;
  AppendFixed(out, p.y);
  out += separator;
  AppendFixed(out, p.z);
}

void AppendColor(std::string& out, const glm::ivec3& c) {
  AppendInt(out, c.r);
  out += ',';
  AppendInt(out, c.g);
  out += ',';
  AppendInt(out, c.b);
}

glm::vec3 LandmarkConvert(const ProjectIO::CoordinateFrame& frame, const glm::vec3& p) {
  return frame.ToCustomFrame(p, kLandmarkSourceOrigin, kLandmarkSourceUnits);
}

// Writes the whole text, replacing the file; a failure leaves no file (a
// cut-off table must not pass for the project's landmarks).
bool LandmarkWriteFile(const boost::filesystem::path& path, const std::string& text) {
  return SB::WriteWholeFile(path, text, "landmarks");
}

int64_t LandmarkCoordinateCount(const std::vector<LandmarkManager::PointLandmarkPtr>& points,
                                const std::vector<LandmarkManager::PatchLandmarkPtr>& patches) {
  int64_t n = 0;
  for (const auto& point : points) n += static_cast<int64_t>(point->placements.size());
  for (const auto& patch : patches) n += static_cast<int64_t>(patch->grid.size());
  return n;
}

// One TPS block: the count, the coordinate lines and the ID line, then the
// empty line. Returns the count.
int64_t AppendTPSBlock(std::string& out, const LandmarkManager& manager,
                       const ProjectIO::CoordinateFrame& frame, const std::string& id) {
  const auto points = manager.GetPointLandmarks();
  const auto patches = manager.GetPatchLandmarks();
  const int64_t n = LandmarkCoordinateCount(points, patches);
  out += "LM3=";
  AppendInt(out, n);
  out += '\n';
  for (const auto& point : points)
    for (const auto& placement : point->placements) {
      AppendPoint(out, LandmarkConvert(frame, placement.position), ' ');
      out += '\n';
    }
  for (const auto& patch : patches)
    for (const auto& g : patch->grid) {
      AppendPoint(out, LandmarkConvert(frame, g.snapPos), ' ');
      out += '\n';
    }
  out += "ID=";
  out += id;
  out += "\n\n";
  return n;
}

// A project whose store is not open would give an empty block that passes
// for a specimen without landmarks: the export refuses it instead.
bool LandmarkStoresOpen(const std::vector<ProjectIO::Project>& projects,
                        const boost::filesystem::path& path) {
  for (size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].GetDBAccessor().IsOpen()) continue;
    Print(LOG_ERROR,
          "The landmarks of the project %s (number %zu) cannot be read; %s is not written",
          projects[i].GetProjectName().c_str(), i + 1, path.string().c_str());
    return false;
  }
  return true;
}

ProjectIO::CoordinateFrame LandmarkProjectFrame(const ProjectIO::Project& project, int origin,
                                                int units) {
  ProjectIO::CoordinateFrame frame(project.GetVoxelSize(),
                                   glm::vec3(project.GetProjectDimensionsInUnitVoxels()));
  frame.SetOrigin(static_cast<ProjectIO::CoordinateFrame::Origin>(origin));
  frame.SetUnits(static_cast<ProjectIO::CoordinateFrame::Units>(units));
  return frame;
}

}  // namespace

bool LandmarkManager::DumpBasicCSV(const boost::filesystem::path& path) {
  std::string out = "LABEL,R,G,B,Type,ExtraX,ExtraY\n";
  for (const auto& [id, point] : m_pointLandmarks) {
    AppendQuoted(out, point->label);
    out += ',';
    AppendColor(out, point->color);
    out += point->isMultiPlacement ? ",Multi-Point\n" : ",Point\n";
  }
  for (const auto& [id, patch] : m_patchLandmarks) {
    AppendQuoted(out, patch->label);
    out += ',';
    AppendColor(out, patch->color);
    out += ",Patch,";
    AppendInt(out, patch->extraPointsX);
    out += ',';
    AppendInt(out, patch->extraPointsY);
    out += '\n';
  }
  return LandmarkWriteFile(path, out);
}

bool LandmarkManager::DumpPlacedCSV(const boost::filesystem::path& path,
                                    const ProjectIO::CoordinateFrame& frame) {
  std::string out =
      "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n";
  std::string head;
  for (const auto& [id, point] : m_pointLandmarks) {
    head.clear();
    AppendQuoted(head, point->label);
    head += ',';
    AppendColor(head, point->color);
    head += point->isMultiPlacement ? ",Multi-Point" : ",Point";
    if (point->placements.empty()) {
      out += head;
      out += '\n';
      continue;
    }
    for (const PlacementInfo& placement : point->placements) {
      out += head;
      out += ',';
      AppendFixed(out, frame.ToCustomFrame(placement.radius, kLandmarkSourceUnits));
      out += ',';
      AppendPoint(out, LandmarkConvert(frame, placement.position), ',');
      out += ',';
      AppendPoint(out, LandmarkConvert(frame, placement.labelPosition), ',');
      out += '\n';
    }
  }
  for (const auto& [id, patch] : m_patchLandmarks) {
    head.clear();
    AppendQuoted(head, patch->label);
    head += ',';
    AppendColor(head, patch->color);
    head += ",Patch";
    if (patch->targetMeshName.empty() || patch->grid.empty()) {
      out += head;
      out += '\n';
      continue;
    }
    std::string tail;
    tail += ',';
    AppendPoint(tail, LandmarkConvert(frame, patch->labelPosition), ',');
    tail += ',';
    AppendInt(tail, patch->extraPointsX);
    tail += ',';
    AppendInt(tail, patch->extraPointsY);
    tail += ',';
    AppendPlainField(tail, patch->targetMeshName);
    tail += '\n';
    for (const GridPoint& g : patch->grid) {
      out += head;
      out += ",1.0,";
      AppendPoint(out, LandmarkConvert(frame, g.snapPos), ',');
      out += tail;
    }
  }
  return LandmarkWriteFile(path, out);
}

bool LandmarkManager::ExportSingleTPS(const boost::filesystem::path& path,
                                      const ProjectIO::CoordinateFrame& frame) {
  std::string out;
  AppendTPSBlock(out, *this, frame, path.stem().string());
  return LandmarkWriteFile(path, out);
}

bool LandmarkManager::ExportMultiProjectLandmarksCSV(
    const boost::filesystem::path& path, const std::vector<ProjectIO::Project>& projects,
    int origin, int units) {
  if (!LandmarkStoresOpen(projects, path)) return false;
  std::string out = "PROJECT,LABEL,X,Y,Z\n";
  std::string head;
  for (const ProjectIO::Project& project : projects) {
    const ProjectIO::CoordinateFrame frame = LandmarkProjectFrame(project, origin, units);
    LandmarkManager manager(nullptr, false);
    manager.InjectDB(project.GetDBAccessor());
    const std::string name = project.GetProjectName();
    for (const auto& [id, point] : manager.m_pointLandmarks) {
      head.clear();
      AppendQuoted(head, name);
      head += ',';
      AppendQuoted(head, point->label);
      if (point->placements.empty()) {
        out += head;
        out += '\n';
      }
      for (const PlacementInfo& placement : point->placements) {
        out += head;
        out += ',';
        AppendPoint(out, LandmarkConvert(frame, placement.position), ',');
        out += '\n';
      }
    }
    for (const auto& [id, patch] : manager.m_patchLandmarks) {
      head.clear();
      AppendQuoted(head, name);
      head += ',';
      AppendQuoted(head, patch->label);
      if (patch->grid.empty()) {
        out += head;
        out += '\n';
      }
      for (const GridPoint& g : patch->grid) {
        out += head;
        out += ',';
        AppendPoint(out, LandmarkConvert(frame, g.snapPos), ',');
        out += '\n';
      }
    }
  }
  return LandmarkWriteFile(path, out);
}

bool LandmarkManager::ExportMultiProjectLandmarksTPS(
    const boost::filesystem::path& path, const std::vector<ProjectIO::Project>& projects,
    int origin, int units) {
  if (!LandmarkStoresOpen(projects, path)) return false;
  std::string out;
  bool mismatch = false;
  int64_t previous = -1;
  for (const ProjectIO::Project& project : projects) {
    const ProjectIO::CoordinateFrame frame = LandmarkProjectFrame(project, origin, units);
    LandmarkManager manager(nullptr, false);
    manager.InjectDB(project.GetDBAccessor());
    const int64_t n = AppendTPSBlock(out, manager, frame, project.GetProjectName());
    if (previous >= 0 && n != previous) mismatch = true;
    previous = n;
  }
  if (!LandmarkWriteFile(path, out)) return false;
  if (mismatch)
    ErrorMessage(
        "All projects do not have the same number of landmarks. Generating TPS file "
        "anyways.");
  return true;
}
