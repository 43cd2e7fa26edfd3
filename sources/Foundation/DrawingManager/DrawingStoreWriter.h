#pragma once
// Writes the drawing blob to the metadata store on a thread of its own, so
// that an erase sweep through a large drawing (tens of megabytes) does not
// stall the frame that erased. The engine thread hands over the blob as its
// already encoded strokes, shared and never changed, and the writer joins
// them behind the stroke count; only the newest drawing waiting is written,
// since each one holds the whole drawing. Flush waits until what was handed
// over is in the store; the destructor flushes.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class DrawingStoreWriter {
 public:
  // One stroke as stored: its Int node count and its nodes.
  using EncodedStroke = std::shared_ptr<const std::string>;

  DrawingStoreWriter() = default;
  ~DrawingStoreWriter();
  DrawingStoreWriter(const DrawingStoreWriter&) = delete;
  DrawingStoreWriter& operator=(const DrawingStoreWriter&) = delete;

  // Queues the drawing made of the strokes for the key; a drawing queued
  // before and not yet taken is replaced.
  void Submit(ProjectIO::DBAccessor db, std::string key, std::vector<EncodedStroke> strokes);
  // Returns once every drawing handed over has been written (or its failure
  // logged).
  void Flush();
  // The number of writes that failed so far.
  int GetFailedWrites() const;

  // The stored blob of those strokes: the stroke count, then each stroke.
  static std::string Join(const std::vector<EncodedStroke>& strokes);

 private:
  struct Job {
    ProjectIO::DBAccessor db;
    std::string key;
    std::vector<EncodedStroke> strokes;
  };
  void Run();

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::optional<Job> m_pending;
  bool m_writing = false;
  bool m_stop = false;
  int m_failed = 0;
  std::thread m_thread;
};
