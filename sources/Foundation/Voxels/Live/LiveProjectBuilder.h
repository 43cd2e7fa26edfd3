#pragma once
// LiveProjectBuilder: appends the images an acquisition program drops into a
// folder to a native project as new frames, while the project is shown.
//
// The folder is the project's "liveDirectory"; every "liveFilesPerImage"
// TIFF files (0 or less counts as 1), in arrival order, make one frame: the
// pages of those files stacked along z. Files still being written are left
// until they are complete (FolderWatch.h). When the project already has
// frames, the TIFF files in the folder when the builder starts count as
// converted; a project without frames takes them.
//
// Each frame is converted on a worker of the process-wide task pool, with
// the conversion pipeline of ConversionDriver, into frame GetFrameCount() of
// the project, and committed by FinalizeConversion: only then does the frame
// count grow, and earlier frames are never touched. One frame converts at a
// time; while it does, only the newest complete frame waits, and each one it
// replaces counts as dropped. A frame whose image size, data type or
// channels differ from the project's, or whose files cannot be read, is
// dropped with a warning; so is one whose conversion fails, and one with a
// plane the files cannot deliver, named in the warning (the project is cut
// back to its last frame: nothing of such a frame is committed). A project
// without frames takes its pyramid from its first frame. Signed projects
// never change: a builder for one stays idle. One builder at a time adds
// frames to a project: a second builder for the same project (opened as the
// main and as the attached project) waits until the first is gone, and then
// watches the folder from that moment on (files already there count as
// converted).
//
// Threads: construction, Update, the getters and destruction on the engine
// thread. The destructor waits for a frame being converted (a started frame
// is finished and committed); a frame that has not started is abandoned.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ProjectFileIO/Project.h"

class OctreeDriver;

namespace Live {
class FolderWatch;
}

class LiveProjectBuilder {
 public:
  // Reads the folder and the files per frame from the project's metadata.
  // The octree driver is kept, never called: the volume project follows the
  // growing frame count and dimensions itself.
  LiveProjectBuilder(ProjectIO::Project project, std::weak_ptr<OctreeDriver> driver);
  ~LiveProjectBuilder();
  LiveProjectBuilder(const LiveProjectBuilder&) = delete;
  LiveProjectBuilder& operator=(const LiveProjectBuilder&) = delete;

  // Collects a finished frame, starts the next, and looks at the folder when
  // the poll interval has passed since the last look.
  void Update();

  // Complete frames that never became frames of the project.
  int GetDroppedFramesCount() const;
  // Seconds from first seeing the last file of the latest committed frame to
  // its commit; -1 before the first commit.
  float GetLastFrameSeconds() const;

  // The least time between two looks at the folder: 0.5 s unless changed.
  void SetPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Shared;  // state shared with the frame being converted

  // The files of one frame, and when its last file was first seen.
  struct Group {
    std::vector<std::string> files;
    Clock::time_point detected;
  };

  // Starts watching the folder once no other builder adds frames to the
  // project; false while another does.
  bool StartWatching();
  // Hands a complete group to the worker, or lets it wait.
  void Offer(Group group);
  // On the engine thread: the checks and the pyramid of a project without
  // frames, then the conversion on a worker.
  void Start(Group group);

  ProjectIO::Project m_project;
  std::weak_ptr<OctreeDriver> m_driver;
  int m_filesPerFrame = 1;
  std::string m_folder;              // empty when the builder never watches
  const void* m_claimed = nullptr;   // the project storage this builder adds frames to
  std::unique_ptr<Live::FolderWatch> m_watch;  // null when the builder is idle
  std::shared_ptr<Shared> m_shared;
  bool m_converting = false;         // a group was started and not collected yet
  std::unique_ptr<Group> m_waiting;  // the newest complete group not started
  Group m_partial;                   // complete files of the next group
  std::chrono::milliseconds m_pollInterval{500};
  Clock::time_point m_lastPoll;
  bool m_polledOnce = false;
};
