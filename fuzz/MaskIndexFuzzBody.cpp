/*
 * Feeds the input to a project object as its mask file and checks the list of mask IDs read back.
 * The probe is built, given its tables and opened once per process; each later input only closes
 * the file, overwrites input.vlk and asks again. An ID of 0 or one out of order traps, and the
 * return value is the number of IDs.
 */
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectImplForeign.h"

namespace VelmoraFuzz {

namespace {

// A layout with tables and no reader: only its mask file is read.
class IndexProbe : public ProjectIO::ProjectImplForeign {
 public:
  explicit IndexProbe(boost::filesystem::path folder)
      : ProjectImplForeign("probe"), m_folder(std::move(folder)) {
    // Matches the stem of the input.vlk written for each input.
    m_projectName = "input";
  }
  // Virtual calls made during the shutdown still reach these overrides here; in a base destructor
  // they no longer would.
  ~IndexProbe() override { ShutDownCache(); }

  bool Open() { return SetTables(8, glm::ivec3(8), 1, 1); }

  void CreateIndex() override {}
  ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
  int GetFrameCount() override { return 1; }
  ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
  ProjectIO::DataType GetDataType() override { return ProjectIO::UINT16; }
  boost::filesystem::path GetPathToVlgFile() override { return {}; }
  glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }

 protected:
  boost::filesystem::path GetMaskFolder() override { return m_folder; }

 private:
  boost::filesystem::path m_folder;
};

}  // namespace

int MaskIndexOneInput(const uint8_t* data, size_t size) {
  static const boost::filesystem::path dir =
      boost::filesystem::temp_directory_path() / ("velmora-maskindex-fuzz-" + std::to_string(getpid()));
  static std::shared_ptr<IndexProbe> probe;
  if (!probe) {
    boost::filesystem::create_directories(dir);
    probe = std::make_shared<IndexProbe>(dir);
    probe->SetPointer(probe);
    probe->InitMemoryReservation();
    if (!probe->Open()) __builtin_trap();
  }
  // Lets go of the previous input's file, so the bytes written next are what gets read.
  probe->CloseVlkFile();
  if (std::FILE* f = std::fopen((dir / "input.vlk").string().c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::vector<uint16_t> ids = probe->GetAllMaskIDs("");
  for (size_t i = 0; i < ids.size(); ++i) {
    // IDs must rise strictly: 1, 2, 5 passes, while 1, 2, 2 traps at the third.
    if (ids[i] == 0 || (i > 0 && ids[i] <= ids[i - 1])) __builtin_trap();
  }
  probe->CloseVlkFile();
  return static_cast<int>(ids.size());
}

}  // namespace VelmoraFuzz
