// The statistics table: comma-separated Windows-1252 text, one header line
// and one line per record, each line after the first beginning with its line
// end (there is none after the last).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "Foundation/Voxels/MaskStatistics/MaskStatsCalculator.h"
#include "SBFramework/SBAssert.h"

namespace {

// The voxel unit as the table writes it: micrometres as the single-byte
// micro sign, "voxels" for a project without a unit.
std::string TableUnit(const std::string& unit) {
  if (unit.empty() || unit == "??") return "voxels";
  if (unit == "\xCE\xBCm") return "\xB5m";
  return unit;
}

// A text field: a leading formula character is made inert with an
// apostrophe (a shared project's mask names reach spreadsheets), and a
// field holding a separator, quote or line break is quoted.
std::string TextField(const std::string& text) {
  std::string field = text;
  if (!field.empty() && std::strchr("=+-@", field[0]) != nullptr) field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A number in six significant digits; an undefined value stays empty.
void Number(std::ostringstream& out, double value) {
  if (std::isfinite(value)) out << value;
}

void ChannelHeader(std::string& header, const char* channel) {
  for (const char* what : {"Min", "Max", "Sum", "Mean", "Standard Deviation"}) {
    header += std::string(",") + what + " " + channel + " Intensity";
  }
}

}  // namespace

bool MaskStatsCalculator::ExportResultsToCSV(const std::string& experiment,
                                             const std::string& path) {
  if (m_results.empty()) return true;
  if (path.empty() || path.size() > kMaxPathBytes) {
    Print(LOG_ERROR,
          "The statistics table was not written: its path is empty or longer than %zu "
          "bytes.",
          kMaxPathBytes);
    return false;
  }

  const std::string unit = TableUnit(m_project.GetVoxelUnit());
  const std::map<uint16_t, std::string> names = m_project.GetMaskIdNameMap(experiment);
  const bool timeSeries = m_project.GetFrameCount() > 1;
  const glm::vec3 voxelSize = m_project.GetVoxelSize();

  std::string text;
  if (timeSeries) text += "Timepoint, ";
  text += "Mask, Name, Volume(" + unit + "\xB3";
  text += "), Surface Area(" + unit + "\xB2";
  text += "), sphericity, Centroid X(" + unit;
  text += "), Centroid Y(" + unit;
  text += "), Centroid Z(" + unit + ")";
  // The channel columns of the first record that holds voxels (a record
  // made only by surface cells measured no channel).
  int headerChannels = 0;
  for (const MaskStat& s : m_results) {
    if (s.voxelCount > 0) {
      headerChannels = s.numChannels;
      break;
    }
  }
  if (headerChannels == 1) {
    text +=
        ",Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation "
        "Intensity";
  } else if (headerChannels > 1) {
    const char* channels[] = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
    for (int k = 0; k < std::min(headerChannels, 4); ++k) ChannelHeader(text, channels[k]);
  }

  std::sort(m_results.begin(), m_results.end(), [](const MaskStat& a, const MaskStat& b) {
    return a.timepoint != b.timepoint ? a.timepoint < b.timepoint : a.maskId < b.maskId;
  });
  for (MaskStat& s : m_results) {
    if (s.exclude) continue;
    std::ostringstream row;
    row << "\n";
    if (timeSeries) row << s.timepoint << ",";
    row << s.maskId << ",";
    const auto name = names.find(static_cast<uint16_t>(s.maskId));
    if (name != names.end()) row << TextField(name->second);
    row << ",";
    Number(row, s.voxelVolumes);
    row << ",";
    Number(row, s.area);
    row << ",";
    Number(row, s.sphericity);
    row << ",";
    Number(row, voxelSize.x * s.centroidX);
    row << ",";
    Number(row, voxelSize.y * s.centroidY);
    row << ",";
    Number(row, voxelSize.z * s.centroidZ);
    const double channels[4][5] = {
        {s.minR, s.maxR, s.sumR, s.meanR, std::sqrt(s.varianceR)},
        {s.minG, s.maxG, s.sumG, s.meanG, std::sqrt(s.varianceG)},
        {s.minB, s.maxB, s.sumB, s.meanB, std::sqrt(s.varianceB)},
        {s.minA, s.maxA, s.sumA, s.meanA, std::sqrt(s.varianceA)},
    };
    for (int k = 0; k < std::min(s.numChannels, 4); ++k) {
      for (double v : channels[k]) {
        row << ",";
        Number(row, v);
      }
    }
    text += row.str();
  }

  // Written beside its name and renamed when whole: a failed write leaves
  // neither a truncated table nor the previous one half replaced.
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) {
    Print(LOG_ERROR, "The statistics table %s could not be created: %s", path.c_str(),
          std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(partial.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    Print(LOG_ERROR, "The statistics table %s could not be written: %s", path.c_str(),
          std::strerror(errno));
    std::remove(partial.c_str());
    return false;
  }
  return true;
}
