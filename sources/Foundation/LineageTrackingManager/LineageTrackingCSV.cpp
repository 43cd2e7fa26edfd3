// The lineage tracking CSV file: one row per tracking point,
//   TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS
// with the position in the project's custom frame, the colour as a palette
// name and the parents joined by ";" ("-1": none). Tracks are the rows
// with one TRACK value; their first point and colour are derived on import.
//
// Import: the whole file is parsed first; any bad line fails the import
// with its line number and changes nothing. The stored lineage records are
// then replaced in one store batch (all or none). A file that begins with
// the UTF-8 signature (spreadsheets write it) is read without it.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <vector>
#include <type_traits>

#include <boost/filesystem/operations.hpp>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

constexpr const char* kHeader = "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n";

void AppendFixed(std::string& out, float value) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 6);
  if (result.ec != std::errc()) {
    out += std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return;
  }
  out.append(buffer, result.ptr);
}

void AppendInt(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool LineageTrackingManager::DumpCSV(const boost::filesystem::path& path,
                                     const ProjectIO::CoordinateFrame& frame) {
  std::string text = kHeader;
  text.reserve(text.size() + m_trackingGraph.points.size() * 64);
  // A point past a division that no track starts from belongs to the track
  // of its nearest ancestor that has one, as the file it came from said.
  std::map<int64_t, int64_t> inherited;
  auto trackOf = [&](int64_t id) -> int64_t {
    std::vector<int64_t> path;
    std::set<int64_t> seen;
    int64_t found = 0;
    for (int64_t at = id;;) {
      if (const auto t = m_pointTrackMap.find(at); t != m_pointTrackMap.end()) {
        found = t->second;
        break;
      }
      if (const auto i = inherited.find(at); i != inherited.end()) {
        found = i->second;
        break;
      }
      if (!seen.insert(at).second) break;
      path.push_back(at);
      const auto entry = m_adjacencyList.find(at);
      if (entry == m_adjacencyList.end() || entry->second.first.empty()) break;
      at = *entry->second.first.begin();
    }
    for (int64_t p : path) inherited[p] = found;
    return found;
  };
  for (const auto& [id, point] : m_trackingGraph.points) {
    const int64_t trackId = trackOf(id);
    const auto record = m_trackingGraph.tracks.find(trackId);
    const glm::ivec3 color =
        record == m_trackingGraph.tracks.end() ? glm::ivec3(0) : ColorOf(record->second);
    AppendInt(text, trackId);
    text += ',';
    AppendInt(text, id);
    text += ',';
    text += GetLineageColorName(GetLineageColorByValue(color));
    text += ',';
    AppendInt(text, point.timepoint);
    const glm::vec3 p = frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center,
                                            ProjectIO::CoordinateFrame::PhysicalUnits);
    for (int a = 0; a < 3; ++a) {
      text += ',';
      AppendFixed(text, p[a]);
    }
    text += ',';
    const auto entry = m_adjacencyList.find(id);
    if (entry == m_adjacencyList.end() || entry->second.first.empty()) {
      text += "-1";
    } else {
      bool first = true;
      for (int64_t parent : entry->second.first) {
        if (!first) text += ';';
        AppendInt(text, parent);
        first = false;
      }
    }
    text += '\n';
  }

  const std::string name = path.string();
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) {
    Print(LOG_ERROR, "Cannot open %s for writing the lineage tracks: %s", name.c_str(),
          std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  Print(LOG_ERROR, "The lineage tracks could not be written to %s: %s", name.c_str(),
        std::strerror(written ? errno : writeErrno));
  // A cut-off table must not pass for the whole lineage.
  boost::system::error_code ignored;
  if (boost::filesystem::is_regular_file(path, ignored)) boost::filesystem::remove(path, ignored);
  return false;
}

bool LineageTrackingManager::IngestCSV(const boost::filesystem::path& path,
                                       const ProjectIO::CoordinateFrame& frame) {
  const std::string name = path.string();
  boost::system::error_code code;
  // Anything but a regular file (a pipe, a device) could block the read.
  if (!boost::filesystem::is_regular_file(path, code)) {
    Print(LOG_ERROR, "Cannot import the lineage tracks: %s is not a readable file", name.c_str());
    return false;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    Print(LOG_ERROR, "Cannot open %s for reading the lineage tracks", name.c_str());
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Print(LOG_ERROR, "Cannot read %s", name.c_str());
    return false;
  }
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

  std::map<int64_t, TrackingPoint> points;
  std::set<TrackingLink> links;
  std::map<int64_t, TrackingTrack> tracks;
  std::map<int64_t, int> lineOfId;
  int lineNumber = 0;
  for (bool more = true; more;) {
    const size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    more = end != std::string_view::npos;
    if (more) rest.remove_prefix(end + 1);
    ++lineNumber;
    if (!more && line.empty()) break;  // after the last line end
    if (line.substr(0, 5) == "TRACK") continue;
    bool blank = true;
    for (char c : line) blank = blank && IsSpace(c);
    if (blank) continue;
    CSVRow row;
    std::string error;
    if (!ParseCSVLine(line, row, error)) {
      if (error == "fields")
        Print(LOG_ERROR, "Invalid number of fields in line %d of imported lineage tracking CSV.",
              lineNumber);
      else
        Print(LOG_ERROR, "Cannot import the lineage tracks of %s: %s in line %d", name.c_str(),
              error.c_str(), lineNumber);
      return false;
    }
    // A second row of one id would silently replace the first, and a
    // position that is no number draws nowhere.
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(row.position[a])) {
        Print(LOG_ERROR, "Cannot import the lineage tracks of %s: %s is not a finite number in line %d",
              name.c_str(), a == 0 ? "X" : a == 1 ? "Y" : "Z", lineNumber);
        return false;
      }
    }
    if (const auto [at, fresh] = lineOfId.emplace(row.id, lineNumber); !fresh) {
      Print(LOG_ERROR,
            "Cannot import the lineage tracks of %s: point %lld in line %d is listed again (first "
            "in line %d)",
            name.c_str(), static_cast<long long>(row.id), lineNumber, at->second);
      return false;
    }
    const auto track = tracks.find(row.track);
    if (track == tracks.end()) {
      tracks.emplace(row.track, MakeTrack(row.track, row.id, row.color));
    } else {
      const auto first = points.find(track->second.firstPointId);
      if (first != points.end() && row.frame < first->second.timepoint)
        track->second.firstPointId = row.id;
    }
    const glm::vec3 voxels = frame.FromCustomFrame(row.position, ProjectIO::CoordinateFrame::Center,
                                                   ProjectIO::CoordinateFrame::Voxels);
    points.insert_or_assign(row.id, MakePoint(row.id, row.frame, voxels));
    for (int64_t parent : row.parents) links.insert(TrackingLink{parent, row.id});
  }

  // Time runs one way: parents that lead back to a point make no lineage.
  {
    std::map<int64_t, std::vector<int64_t>> parentsOf;
    for (const TrackingLink& link : links) parentsOf[link.childId].push_back(link.parentId);
    std::map<int64_t, int> state;  // 1 on the walk, 2 done
    for (const auto& [start, unused] : parentsOf) {
      if (state[start] != 0) continue;
      std::vector<std::pair<int64_t, size_t>> stack{{start, 0}};
      state[start] = 1;
      while (!stack.empty()) {
        auto& [id, next] = stack.back();
        const auto entry = parentsOf.find(id);
        if (entry == parentsOf.end() || next >= entry->second.size()) {
          state[id] = 2;
          stack.pop_back();
          continue;
        }
        const int64_t parent = entry->second[next++];
        if (state[parent] == 1) {
          const auto line = lineOfId.find(parent);
          Print(LOG_ERROR,
                "Cannot import the lineage tracks of %s: point %lld in line %d is its own "
                "ancestor (a cycle)",
                name.c_str(), static_cast<long long>(parent),
                line == lineOfId.end() ? 0 : line->second);
          return false;
        }
        if (state[parent] == 0) {
          state[parent] = 1;
          stack.emplace_back(parent, 0);
        }
      }
    }
  }

  // Through the project's own manager a shut gate (demo mode, a session)
  // keeps the store as it is; adding the file to the old records would mix
  // two lineages under one project.
  if (m_core && !IsGateOpen()) {
    Print(LOG_ERROR,
          "The lineage tracks of %s are not imported: the project store is not written while "
          "demo mode is on or a session is active",
          name.c_str());
    return false;
  }
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "The lineage tracks of %s are not imported: no project store is open",
          name.c_str());
    return false;
  }
  // The old records' deletion and the new ones, in one batch.
  ProjectIO::DBAccessor::Batch batch;
  try {
    for (const char* prefix :
         {"lineageTrackingPoints::", "lineageTrackingLinks::", "lineageTrackingTracks::"}) {
      const ProjectIO::ComposedKey scoped = m_db.ScopedKey(prefix);
      if (!scoped.Ok()) throw std::runtime_error("no key can be made for the lineage records");
      ProjectIO::DBIterator it(m_db, scoped.c_str());
      for (; it.IsValid(); it.Next()) batch.Delete(it.GetKeyView());
      if (it.HasError()) throw std::runtime_error(it.GetErrorText());
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The lineage tracks of %s are not imported: %s", name.c_str(), error.what());
    return false;
  }
  m_batch = &batch;
  for (const auto& [id, point] : points)
    WritePointRecord(FullKey("lineageTrackingPoints::" + std::to_string(id)), point);
  for (const TrackingLink& link : links)
    WriteEdgeRecord(FullKey("lineageTrackingLinks::" + std::to_string(link.parentId) + "-" +
                            std::to_string(link.childId)),
                    link);
  for (const auto& [id, track] : tracks)
    WriteTrackRecord(FullKey("lineageTrackingTracks::" + std::to_string(id)), track);
  m_batch = nullptr;
  if (!m_db.Apply(batch, "the imported lineage tracks")) {
    Print(LOG_ERROR, "The lineage tracks of %s could not be stored; the project keeps its tracks",
          name.c_str());
    return false;
  }
  // The records take effect at the next load, as after DeleteAllTracks.
  m_trackingGraph.points.clear();
  m_trackingGraph.links.clear();
  m_trackingGraph.tracks.clear();
  ClearLookupMaps();
  UpdateWorldState();
  ClearHandleGroups();
  m_areHandlesDirty = true;
  return true;
}
