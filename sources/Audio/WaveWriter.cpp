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
  // The whole file is put together in memory, under the lock (chunks may
  // arrive meanwhile), and written in one go.
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffers.empty()) {
      VLWARNING("WaveWriter has no data to write");
      return false;
    }
    const uint32_t dataSize = static_cast<uint32_t>(m_buffers.size()) * kChunkDataBytes;
    bytes.reserve(44 + static_cast<size_t>(dataSize));
    bytes.append("RIFF");
    PutU32(bytes, dataSize + 36);
    bytes.append("WAVE");
    bytes.append("fmt ");
    PutU32(bytes, 16);
    PutU16(bytes, 1);  // PCM
    PutU16(bytes, 1);  // mono
    PutU32(bytes, m_sampleRate);
    PutU32(bytes, m_byteRate);
    PutU16(bytes, 2);   // block align
    PutU16(bytes, 16);  // bits per sample
    bytes.append("data");
    PutU32(bytes, dataSize);
    size_t at = bytes.size();
    bytes.resize(at + dataSize);
    for (const AudioScene::AudioBuffer& buffer : m_buffers) {
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data() + at, buffer.samples, kChunkDataBytes);
        at += kChunkDataBytes;
      } else {
        for (int16_t sample : buffer.samples) {
          bytes[at++] = static_cast<char>(static_cast<uint16_t>(sample) & 0xff);
          bytes[at++] = static_cast<char>(static_cast<uint16_t>(sample) >> 8);
        }
      }
    }
  }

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
  const bool written = file.Write(bytes.data(), bytes.size());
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
