// Label names of an experiment: created, deleted and listed on the keys
// directly; the names file through a label manager of its own.

#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/LabelManager/LabelManager.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"

namespace {

constexpr const char* kLabelNamePrefix = "labels::";

// The creation time as the names' keys carry it: always 20 characters, so
// keys sort by creation.
std::string LabelTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return std::string(text, length);
}

template <typename Operation>
bool LabelsWithManager(const ProjectIO::DBAccessor& db, const char* what, Operation operation) {
  try {
    LabelManager manager(nullptr);
    manager.InjectDB(db);
    return operation(manager);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "%s failed: the stored labels cannot be read (%s).", what, e.what());
    return false;
  }
}

}  // namespace

bool ProjectMeta::CreateLabel(const std::string& experiment, const std::string& text) {
  if (!SelectExperiment(experiment)) return false;
  if (text.empty()) {
    Print(LOG_ERROR, "CreateLabel refused an empty label text.");
    return false;
  }
  // A text is stored once per experiment.
  DeleteLabel(experiment, text);
  // The text follows the time stamp in the key, as the label manager writes
  // names: two labels made in the same second keep keys of their own.
  const std::string key = kLabelNamePrefix + LabelTimeStamp() + text;
  const ProjectIO::ComposedKey scoped = dbAccessor.ScopedKey(key.c_str());
  if (!scoped.Ok()) {
    Print(LOG_ERROR, "CreateLabel refused the label \"%s\": its key would be too long.",
          ProjectIO::PrintableKey(text).c_str());
    return false;
  }
  return dbAccessor.Put(scoped.c_str(), text);
}

bool ProjectMeta::DeleteLabel(const std::string& experiment, const std::string& text) {
  if (!SelectExperiment(experiment)) return false;
  // The oldest form: the text itself in the key, after a blank.
  const std::string older = std::string("labels:: ") + text;
  if (!dbAccessor.GetExperimentValue(older.c_str(), std::string()).empty())
    return dbAccessor.DeleteExperimentKey(older.c_str());
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kLabelNamePrefix);
  if (!prefix.Ok()) return false;
  std::vector<std::pair<std::string, std::string>> names;
  dbAccessor.GetAllWithPrefix(prefix.c_str(), names);
  for (const auto& [key, value] : names) {
    // The key found is the one deleted, whichever generation wrote it.
    if (value == text) return dbAccessor.DeleteKey(key.c_str());
  }
  return false;
}

std::vector<std::string> ProjectMeta::GetLabels(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kLabelNamePrefix);
  if (!prefix.Ok()) return {};
  std::vector<std::pair<std::string, std::string>> names;
  dbAccessor.GetAllWithPrefix(prefix.c_str(), names);
  std::vector<std::string> labels;
  labels.reserve(names.size());
  for (auto& [key, value] : names) labels.push_back(std::move(value));
  return labels;
}

bool ProjectMeta::ImportLabelsCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LabelsWithManager(dbAccessor, "ImportLabelsCSV", [&](LabelManager& m) {
    return m.IngestCSV(boost::filesystem::path(file));
  });
}

bool ProjectMeta::ExportLabelsCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LabelsWithManager(dbAccessor, "ExportLabelsCSV", [&](LabelManager& m) {
    return m.DumpCSV(boost::filesystem::path(file));
  });
}
