#include "Audio/WaveWriter.h"

#include <bit>
#include <cstring>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

void PutU16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

void WaveWriter::SetFilePath(const std::wstring& path, SB::Location::Type location) {
  m_path = path + L".wav";
  m_location = location;
}

void WaveWriter::StartRecording() {
  m_sampleRate = static_cast<uint32_t>(g_captureSampleRate);
  m_byteRate = 2 * m_sampleRate;
  m_recording = 1;
}

void WaveWriter::AddBuffer(const void* data, int byteCount) {
  if (byteCount < 0 || byteCount > kMaxBufferBytes) {
    VLWARNING("WaveWriter chunk of %d bytes refused; a chunk holds at most %d", byteCount,
              kMaxBufferBytes);
    return;
  }
  AudioScene::AudioBuffer record{};
  std::memcpy(&record, data, static_cast<size_t>(byteCount));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffers.push_back(record);
}

void WaveWriter::ClearBuffers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffers.clear();
}

size_t WaveWriter::GetBufferCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_buffers.size();
}

bool WaveWriter::Write() {
  // Chunks may arrive meanwhile: the list is held for the whole write, which
  // goes out in blocks of many chunks through one small reused buffer.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_buffers.empty()) {
    VLWARNING("WaveWriter has no data to write");
    return false;
  }
  const uint32_t dataSize = static_cast<uint32_t>(m_buffers.size()) * kChunkDataBytes;

  const std::string path = WStringToString(m_path);
  SB::FileHandle file;
  try {
    file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, m_location);
  } catch (const std::exception&) {
    file = SB::FileHandle();
  }
  if (!file.Valid()) {
    VLWARNING("Wave file could not be opened for writing: %s", path.c_str());
    return false;
  }

  constexpr size_t kChunksPerBlock = 64;
  std::string block;
  block.reserve(kChunksPerBlock * kChunkDataBytes);
  block.append("RIFF");
  PutU32(block, dataSize + 36);
  block.append("WAVE");
  block.append("fmt ");
  PutU32(block, 16);
  PutU16(block, 1);  // PCM
  PutU16(block, 1);  // mono
  PutU32(block, m_sampleRate);
  PutU32(block, m_byteRate);
  PutU16(block, 2);   // block align
  PutU16(block, 16);  // bits per sample
  block.append("data");
  PutU32(block, dataSize);
  bool written = true;
  for (size_t i = 0; i < m_buffers.size() && written; ++i) {
    const AudioScene::AudioBuffer& buffer = m_buffers[i];
    if constexpr (std::endian::native == std::endian::little) {
      block.append(reinterpret_cast<const char*>(buffer.samples), kChunkDataBytes);
    } else {
      for (int16_t sample : buffer.samples) PutU16(block, static_cast<uint16_t>(sample));
    }
    if (block.size() + kChunkDataBytes > block.capacity() || i + 1 == m_buffers.size()) {
      written = file.Write(block.data(), block.size());
      block.clear();
    }
  }
  file.Close();
  if (!written) {
    // A short file would pass for a recording: take it away again.
    VLWARNING("Wave file could not be written: %s", path.c_str());
    try {
      SB::FileSystem::Delete(path, m_location);
    } catch (const std::exception&) {
    }
    return false;
  }
  return true;
}
