// Multivariate tables of the store: import from CSV, deletion, row count.

#include <exception>

#include <boost/filesystem/path.hpp>

#include "Foundation/MultivariateData/Loader.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

bool ProjectMeta::ImportMultivariateDataCSV(const std::string& experiment,
                                            const std::string& path) {
  if (!SelectExperiment(experiment)) return false;
  const boost::filesystem::path file(path);
  if (!MVD::Loader::IngestFromCSV(dbAccessor, file, true)) return false;
  // Named only once the table stands: a refused file must not hide the table
  // imported before it.
  return dbAccessor.PutExperimentValue("mvdName", MVD::Loader::TableName(file));
}

bool ProjectMeta::DeleteMultivariateData(const std::string& experiment) {
  if (!dbAccessor.HasExperiment(experiment)) return false;
  dbAccessor.SetExperiment(experiment);
  bool deleted = dbAccessor.DeleteExperimentKeysWithPrefix("multivariateData::");
  deleted = dbAccessor.DeleteExperimentKey("mvdName") && deleted;
  return dbAccessor.DeleteExperimentKey("mvdCount") && deleted;
}

int32_t ProjectMeta::GetNumberOfMVDPoints(const std::string& experiment) {
  if (!dbAccessor.HasExperiment(experiment)) return 0;
  dbAccessor.SetExperiment(experiment);
  return dbAccessor.GetExperimentInt("mvdCount", 0);
}
