#include "Foundation/Voxels/Live/LiveProjectBuilder.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include <leveldb/env.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/options.h>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Live/internal/FolderWatch.h"
#include "Foundation/Voxels/Live/internal/LiveFrameOutput.h"
#include "Foundation/Voxels/Live/internal/StackedReader.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"

namespace {

// What a group must hold to become the project's next frame.
struct Expected {
  glm::ivec3 size{0};  // the image size; (0, 0, 0) when the project does not record it
  ProjectIO::ProjectGeometry geometry;
  ProjectIO::DataType type = ProjectIO::UINT8;
  ProjectIO::Channels channels = ProjectIO::SingleChannel;
};

// A metadata store in memory that takes what the conversion writes for
// frames after the first.
struct ScratchMetadata {
  std::unique_ptr<leveldb::Env> env;
  ProjectIO::DBAccessor accessor;

  ~ScratchMetadata() { accessor.Close(); }  // before the environment goes
};

std::string Describe(const glm::ivec3& size, ProjectIO::DataType type,
                     ProjectIO::Channels channels) {
  char text[160];
  std::snprintf(text, sizeof text, "%d x %d x %d voxels, %s, %d channel(s)", size.x, size.y, size.z,
                ProjectIO::GetDataTypeAsString(type).c_str(), static_cast<int>(channels));
  return text;
}

bool SameGeometry(const ProjectIO::ProjectGeometry& a, const ProjectIO::ProjectGeometry& b) {
  return a.treeK == b.treeK && a.height == b.height && a.blockSize == b.blockSize;
}

ProjectIO::ProjectGeometry GeometryOf(const ProjectIO::Project& project) {
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = project.GetTreeK();
  geometry.height = project.GetPyramidHeight();
  geometry.blockSize = project.GetBlockSize();
  return geometry;
}

// "" when the reader's volume can become a frame as expected.
std::string Mismatch(const Live::StackedReader& reader, const Expected& expected) {
  const glm::ivec3 size = reader.GetSize();
  const bool sizeFits =
      expected.size == glm::ivec3(0)
          ? SameGeometry(ProjectIO::ComputeProjectGeometry(size), expected.geometry)
          : size == expected.size;
  if (sizeFits && reader.GetDataType() == expected.type &&
      reader.GetChannelsCount() == expected.channels) {
    return "";
  }
  return "it holds " + Describe(size, reader.GetDataType(), reader.GetChannelsCount()) +
         ", the project " +
         (expected.size == glm::ivec3(0)
              ? std::string("a pyramid for another size, ") +
                    ProjectIO::GetDataTypeAsString(expected.type) + ", " +
                    std::to_string(static_cast<int>(expected.channels)) + " channel(s)"
              : Describe(expected.size, expected.type, expected.channels));
}

void ReportDropped(const std::vector<std::string>& files, const std::string& why) {
  Print(LOG_WARNING, "Live frame from %s was dropped: %s.", files.back().c_str(), why.c_str());
}

// The project storages a builder adds frames to. Storage takes one live
// frame at a time from one writer, so a project opened twice (as the main
// and the attached project) gets its frames from one builder only.
std::mutex g_followedMutex;
std::set<const void*> g_followed;

bool Claim(const void* storage) {
  std::lock_guard<std::mutex> lock(g_followedMutex);
  return g_followed.insert(storage).second;
}

void Release(const void* storage) {
  std::lock_guard<std::mutex> lock(g_followedMutex);
  g_followed.erase(storage);
}

}  // namespace

struct LiveProjectBuilder::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  bool cancelled = false;  // guarded by mutex: the builder is gone
  bool active = false;     // guarded by mutex: a conversion runs
  bool finished = true;    // guarded by mutex: the last started group has ended
  std::atomic<int> dropped{0};
  std::atomic<float> lastFrameSeconds{-1.0f};
  // Used only by the conversion task, one at a time.
  std::unique_ptr<ScratchMetadata> scratch;

  ProjectIO::DBAccessor Scratch() {
    if (!scratch) {
      scratch = std::make_unique<ScratchMetadata>();
      scratch->env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
      leveldb::Options options;
      options.env = scratch->env.get();
      options.create_if_missing = true;
      scratch->accessor.SetDBPath("/live-frame-metadata");
      std::string why;
      if (!scratch->accessor.Open(options, &why)) {
        Print(LOG_ERROR, "The metadata store of live frames cannot be made: %s", why.c_str());
      }
    }
    return scratch->accessor;
  }

  // Converts the group into the project's next frame and commits it.
  bool ConvertFrame(const ProjectIO::Project& project, const std::vector<std::string>& files,
                    std::shared_ptr<Live::StackedReader> reader, const Expected& expected,
                    std::string& why) {
    if (!reader) {
      try {
        reader = std::make_shared<Live::StackedReader>(files);
      } catch (const std::exception& e) {
        why = e.what();
        return false;
      }
    }
    why = Mismatch(*reader, expected);
    if (!why.empty()) return false;
    const int frame = project.GetFrameCount();
    // The first frame's metadata is the project's; later frames leave it be.
    const ProjectIO::DBAccessor metadata = frame == 0 ? project.GetDBAccessor() : Scratch();
    if (!metadata.IsOpen()) {
      why = "no metadata store can take the frame's metadata";
      return false;
    }
    auto output = std::make_shared<Live::LiveFrameOutput>(project, frame, metadata);
    output->SetPointer(output);
    // A plane the files cannot deliver would be committed as zeros.
    output->SetLossCheck([stacked = reader] { return stacked->GetFirstLostPlane(); });
    {
      ConversionDriver driver(false);
      driver.SetInput(DataProvider(std::move(reader)));
      driver.SetOutput(ProjectIO::Project(output));
      driver.Start();
    }
    if (output->GetStatus() == ProjectIO::PS_VALID) return true;
    project.DiscardLiveFrame();
    why = output->GetRefusal().empty() ? "its conversion failed" : output->GetRefusal();
    return false;
  }
};

LiveProjectBuilder::LiveProjectBuilder(ProjectIO::Project project,
                                       std::weak_ptr<OctreeDriver> driver)
    : m_project(std::move(project)),
      m_driver(std::move(driver)),
      m_shared(std::make_shared<Shared>()) {
  const std::shared_ptr<ProjectIO::ProjectImplInterface>& impl = m_project.GetImplementation();
  if (!impl || !m_project.GetDBAccessor().IsOpen()) return;
  std::string folder;
  int filesPerFrame = 0;
  try {
    folder = impl->GetLiveAcquisitionDirectory();
    filesPerFrame = impl->GetLiveFilesPerImage();
  } catch (const std::exception&) {
    return;  // a damaged value, logged by the accessor
  }
  if (folder.empty()) return;
  if (m_project.IsSigned()) {
    Print(LOG_WARNING, "Project %s is signed: frames from %s are not added to it.",
          m_project.GetProjectName().c_str(), folder.c_str());
    return;
  }
  m_filesPerFrame = filesPerFrame > 0 ? filesPerFrame : 1;
  m_folder = folder;
  if (!StartWatching()) {
    Print(LOG_INFO,
          "Project %s already takes frames from %s through another live builder; this one "
          "waits until that one closes.",
          m_project.GetProjectName().c_str(), folder.c_str());
  }
}

LiveProjectBuilder::~LiveProjectBuilder() {
  {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->cancelled = true;
    m_shared->idle.wait(lock, [this] { return !m_shared->active; });
  }
  // Only now may another builder write frames to the project.
  if (m_claimed) Release(m_claimed);
}

bool LiveProjectBuilder::StartWatching() {
  const void* storage = m_project.GetImplementation().get();
  if (!Claim(storage)) return false;
  m_claimed = storage;
  m_watch = std::make_unique<Live::FolderWatch>(m_folder);
  if (m_project.GetFrameCount() > 0) m_watch->SkipExisting();
  return true;
}

int LiveProjectBuilder::GetDroppedFramesCount() const { return m_shared->dropped.load(); }

float LiveProjectBuilder::GetLastFrameSeconds() const { return m_shared->lastFrameSeconds.load(); }

void LiveProjectBuilder::Update() {
  if (!m_watch && (m_folder.empty() || !StartWatching())) return;
  if (m_converting) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Only here does a started group end, so that every group of one look at
    // the folder sees the same conversion running.
    if (m_shared->finished) m_converting = false;
  }
  if (!m_converting && m_waiting) {
    Group next = std::move(*m_waiting);
    m_waiting.reset();
    Start(std::move(next));
  }
  const Clock::time_point now = Clock::now();
  if (m_polledOnce && now - m_lastPoll < m_pollInterval) return;
  m_polledOnce = true;
  m_lastPoll = now;
  for (Live::FolderWatch::Arrival& arrival : m_watch->Poll(now)) {
    m_partial.files.push_back(std::move(arrival.path));
    m_partial.detected = arrival.firstSeen;
    if (static_cast<int>(m_partial.files.size()) == m_filesPerFrame) {
      Offer(std::move(m_partial));
      m_partial = Group();
    }
  }
}

void LiveProjectBuilder::Offer(Group group) {
  if (!m_converting) {
    Start(std::move(group));
    return;
  }
  if (m_waiting) {
    ++m_shared->dropped;
    Print(LOG_INFO, "Live frame from %s was dropped: a newer frame arrived while converting.",
          m_waiting->files.back().c_str());
  }
  m_waiting = std::make_unique<Group>(std::move(group));
}

void LiveProjectBuilder::Start(Group group) {
  std::shared_ptr<Live::StackedReader> reader;
  Expected expected;
  if (m_project.GetFrameCount() == 0) {
    // The first frame gives the project its pyramid. The file is made anew
    // here, on the engine thread, which is the thread that reads the
    // project's geometry.
    try {
      reader = std::make_shared<Live::StackedReader>(group.files);
    } catch (const std::exception& e) {
      ++m_shared->dropped;
      ReportDropped(group.files, e.what());
      return;
    }
    expected.size = reader->GetSize();
    expected.type = reader->GetDataType();
    expected.channels = reader->GetChannelsCount();
    expected.geometry = ProjectIO::ComputeProjectGeometry(expected.size);
    const bool ready = m_project.GetStatus() == ProjectIO::PS_VALID &&
                       SameGeometry(GeometryOf(m_project), expected.geometry) &&
                       m_project.GetDataType() == expected.type &&
                       m_project.GetChannelCount() == expected.channels;
    if (!ready && (!m_project.Init(expected.geometry, 0, expected.type, expected.channels) ||
                   !m_project.FinalizeConversion())) {
      ++m_shared->dropped;
      ReportDropped(group.files, "the project cannot take a pyramid for " +
                                     Describe(expected.size, expected.type, expected.channels));
      return;
    }
  } else {
    if (m_project.GetStatus() != ProjectIO::PS_VALID) {
      ++m_shared->dropped;
      ReportDropped(group.files, "the project cannot take new frames");
      return;
    }
    expected.size = m_project.GetUnpaddedImageDimensions();
    expected.geometry = GeometryOf(m_project);
    expected.type = m_project.GetDataType();
    expected.channels = m_project.GetChannelCount();
  }

  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->finished = false;
  }
  m_converting = true;
  std::shared_ptr<Shared> shared = m_shared;
  // A task that starts after the builder is gone leaves the project alone;
  // one that starts before keeps the builder (and its project) waiting.
  std::weak_ptr<ProjectIO::ProjectImplInterface> target = m_project.GetImplementation();
  auto* task = new TaskManager::Task(
      [shared, target, group = std::move(group), reader = std::move(reader),
       expected](std::function<void()>&) mutable {
        ProjectIO::Project project;
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          if (shared->cancelled) {
            shared->finished = true;
            return;
          }
          shared->active = true;
          project = ProjectIO::Project(target.lock());
        }
        std::string why;
        bool committed = false;
        try {
          committed = shared->ConvertFrame(project, group.files, std::move(reader), expected, why);
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (!committed) ReportDropped(group.files, why);
        // The builder, which holds the project too, may go once this is set.
        project = ProjectIO::Project();
        reader.reset();
        const std::chrono::duration<float> latency = Clock::now() - group.detected;
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Counted with the end of the conversion, so that whoever sees the
        // count also sees the builder free for the next frame.
        if (committed) {
          shared->lastFrameSeconds.store(latency.count());
        } else {
          ++shared->dropped;
        }
        shared->active = false;
        shared->finished = true;
        shared->idle.notify_all();
      },
      "LiveProjectBuilder frame");
  TaskManager::GetInstance()->AddTask(task);
}
