#pragma once
// The conversion output for one live frame: to the conversion it looks like
// a newly created project of one frame; every block of that frame goes to
// frame F of the live project, which the conversion's FinalizeConversion
// commits (ProjectIO::Project, "Live frames").
//
// Init accepts only the live project's own geometry, data type and channels,
// so a frame lands on the pyramid the project already has. The conversion's
// metadata (voxel size and unit, image size, ...) goes to the accessor given:
// the live project's own for its first frame, a scratch store for later ones,
// so that settings changed since (a voxel size set by the user) stay.
//
// Threads: used by the one conversion thread that drives it (the loss check
// runs on it, after every plane was read); GetStatus from any thread.

#include <atomic>
#include <functional>
#include <string>

#include "ProjectFileIO/Project.h"

namespace Live {

class LiveFrameOutput final : public ProjectIO::ProjectImplInterface {
 public:
  LiveFrameOutput(ProjectIO::Project target, int frame, ProjectIO::DBAccessor metadata);

  // Asked before the frame is committed: a non-empty answer (what of the
  // frame was lost) refuses the commit, so that a frame with a hole never
  // becomes part of the project. Set before the conversion starts.
  void SetLossCheck(std::function<std::string()> check) { m_lossCheck = std::move(check); }
  // Why the last commit was refused by the loss check; "" otherwise.
  const std::string& GetRefusal() const { return m_refusal; }

  void InitMemoryReservation() override {}
  bool Init(const ProjectIO::ProjectGeometry& geometry, int frames, ProjectIO::DataType type,
            ProjectIO::Channels channels) override;
  void Terminate() override {}
  void Wait() override {}
  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) override;
  using ProjectImplInterface::GetBlock;
  // Write-only: nothing is read back through this output.
  Raster GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) override;
  Raster GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                             bool addToCache) override;
  bool FinalizeConversion() override;
  bool FreeBlock() override { return false; }
  void UpdateCacheSize() override;
  void SetCacheSize(uint64_t) override {}
  ProjectIO::ProjectStatus GetStatus() override;
  MemoryReserver GetReserver() override { return m_target.GetReserver(); }
  int GetFrameCount() override;
  int GetPyramidHeight() override { return m_target.GetPyramidHeight(); }
  int GetTreeK() override { return m_target.GetTreeK(); }
  glm::ivec3 GetBlockSize() override { return m_target.GetBlockSize(); }
  ProjectIO::Channels GetChannelCount() override { return m_target.GetChannelCount(); }
  ProjectIO::DataType GetDataType() override { return m_target.GetDataType(); }
  boost::filesystem::path GetPathToVlgFile() override { return m_target.GetPathToVlgFile(); }
  uint64_t GetCacheSize() override { return 0; }
  void SetMinCacheSize(uint64_t) override {}
  void SetMaxCacheSize(uint64_t) override {}
  uint64_t GetMaxCacheSize() override { return 0; }
  glm::vec3 GetVoxelSize() override { return m_target.GetVoxelSize(); }
  void CreateIndex() override {}
  std::string GetProjectName() override { return m_target.GetProjectName(); }

 private:
  ProjectIO::Project m_target;
  const int m_frame;
  std::atomic<int> m_status{ProjectIO::PS_INVALID};
  std::function<std::string()> m_lossCheck;
  std::string m_refusal;
};

}  // namespace Live
