/*
 * Passes drawings from Submit to a worker thread through a single slot, m_pending, guarded by
 * m_mutex. m_wake tells Run of a job or of the stop; m_idle tells Flush and the destructor that
 * nothing is waiting or being written.
 */
#include "Foundation/DrawingManager/DrawingStoreWriter.h"

#include <cstdint>
#include <utility>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

DrawingStoreWriter::~DrawingStoreWriter() {
  {
    std::unique_lock lock(m_mutex);
    // Waiting comes before m_stop is set, so the last drawing is stored before the thread ends.
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void DrawingStoreWriter::Submit(ProjectIO::DBAccessor db, std::string key,
                                std::vector<EncodedStroke> strokes) {
  {
    std::lock_guard lock(m_mutex);
    m_pending = Job{std::move(db), std::move(key), std::move(strokes)};
    // The thread starts with the first drawing; without one, the destructor has nothing to join.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_wake.notify_one();
}

void DrawingStoreWriter::Flush() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
}

int DrawingStoreWriter::GetFailedWrites() const {
  std::lock_guard lock(m_mutex);
  return m_failed;
}

std::string DrawingStoreWriter::Join(const std::vector<EncodedStroke>& strokes) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "drawings");
  {
    SB::StreamWriter writer(file);
    SB::Serialize(writer, static_cast<int32_t>(strokes.size()));
  }
  // Summed first so that the blob is allocated once.
  size_t size = file.GetSize();
  for (const EncodedStroke& stroke : strokes) size += stroke->size();
  std::string blob;
  blob.reserve(size);
  blob.append(file.GetPointerConst(), file.GetSize());
  for (const EncodedStroke& stroke : strokes) blob += *stroke;
  return blob;
}

void DrawingStoreWriter::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || m_pending; });
    if (!m_pending) return;  // stopping with nothing left
    Job job = std::move(*m_pending);
    m_pending.reset();
    // Set before unlocking: the slot is already empty, so without this flag Flush would return
    // during the write.
    m_writing = true;
    // The join and the write run unlocked, so Submit need not wait for them.
    lock.unlock();
    const bool stored = job.db.PutValue(job.key.c_str(), Join(job.strokes));
    if (!stored)
      Print(LOG_ERROR, "The drawing could not be stored in %s",
            job.db.GetDBPath().string().c_str());
    lock.lock();
    if (!stored) ++m_failed;
    m_writing = false;
    if (!m_pending) m_idle.notify_all();
  }
}
