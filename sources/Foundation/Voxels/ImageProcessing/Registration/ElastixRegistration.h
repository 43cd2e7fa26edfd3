#pragma once
// Aligns up to three image series to a first one and writes all of them as
// 16-bit unsigned images spread over 0 to 65535: ITK reads and writes the
// volumes, Debian's elastix executable (the setting "elastixExecutable")
// registers each one to the first with the default parameter maps.
//
// The work runs as one task of the shared pool; the caller polls
// GetProgress (0, then 0.1 once the first image is written, then up by
// 0.9 / (n - 1) per registered image, 1 at the end). A run that fails ends
// with progress 1 too: GetSucceeded is false, GetError names what was lost,
// and the files this run wrote are removed.
//
// Threads: the series are added and the work started from one thread,
// never while a run is going; the progress and the outcome may be read
// from any. The destructor waits for a running task, whose last act (the
// broadcast of its end) is made under the lock the destructor waits on.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RegistrationVolumes {
struct Volume;
}

class ElastixRegistration {
 public:
  static constexpr size_t kMaxImages = 4;

  ElastixRegistration();
  ~ElastixRegistration();
  ElastixRegistration(const ElastixRegistration&) = delete;
  ElastixRegistration& operator=(const ElastixRegistration&) = delete;

  // Reads the files as one volume and keeps it. False (logged, nothing
  // kept) for a fifth series, a series that cannot be read, one whose size
  // differs from the first series', or while a run is going.
  bool AddImageSeries(const std::vector<std::string>& files);
  // Starts writing the registered images to the targets (one per series,
  // in the order added) and returns at once. False (logged, nothing
  // started) when the counts differ or a run is going.
  bool WriteRegisteredFiles(const std::vector<std::string>& targets);

  float GetProgress() const;
  // Once the progress is 1: whether every target was written, and why not.
  bool GetSucceeded() const;
  std::string GetError() const;

  size_t GetImageCount() const { return m_images.size(); }

 private:
  void RegisterAndWrite(std::vector<std::string> targets);
  void AddProgress(float step);
  // Registers image `index` to the first in a private folder and writes it.
  void RegisterOne(size_t index, const std::string& target);

  std::vector<std::shared_ptr<const RegistrationVolumes::Volume>> m_images;
  mutable std::mutex m_mutex;
  std::condition_variable m_finished;
  float m_progress = 0.0f;   // guarded by m_mutex
  bool m_running = false;    // guarded by m_mutex
  bool m_succeeded = false;  // guarded by m_mutex
  std::string m_error;       // guarded by m_mutex
};
