/*
 * Turns queued audio chunks into a mono 16-bit WAV file, and fills the same queue from stored
 * presentation narrations. Live capture sets path and rate, appends chunks and then writes. The
 * narration export sets the rate to 12000, empties the queue, walks every recording packet by
 * packet and ends in the same Write. A write leaves the queue filled, so a caller who wants a
 * fresh file clears it first. One mutex guards the queue but not the path or the rate, which have
 * to be settled before Write starts.
 */
#include "Audio/WaveWriter.h"

#include <bit>
#include <cstring>
#include <exception>
#include <memory>

#include "Presentations/PresentationFile.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace {

// Low byte first, as WAV requires whatever the host's byte order: 0x1234 goes out as 34 12.
void PutU16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// Lowest byte first: 12000 is 0x2EE0 and goes out as E0 2E 00 00.
void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

// Opens nothing; the path is first used by Write. The ending is always added, so a path passed
// with ".wav" would end in ".wav.wav".
void WaveWriter::SetFilePath(const std::wstring& path, SB::Location::Type location) {
  m_path = path + L".wav";
  m_location = location;
}

void WaveWriter::StartRecording() {
  // The rate is sampled once here. If the capture rate changes later, the header keeps the old one
  // until this runs again or SetSampleRate is called.
  m_sampleRate = static_cast<uint32_t>(g_captureSampleRate);
  m_byteRate = 2 * m_sampleRate;
  // Only a flag for GetRecordingState: AddBuffer takes chunks whether or not it is set.
  m_recording = 1;
}

void WaveWriter::AddBuffer(const void* data, int byteCount) {
  if (byteCount < 0 || byteCount > kMaxBufferBytes) {
    VLWARNING("WaveWriter chunk of %d bytes refused; a chunk holds at most %d", byteCount,
              kMaxBufferBytes);
    return;
  }
  // Zeroed first, because Write puts out all samples of a chunk however few bytes arrived; the
  // part a short chunk leaves open becomes silence. The bytes fill the record from its beginning,
  // not just its samples.
  AudioScene::AudioBuffer record{};
  std::memcpy(&record, data, static_cast<size_t>(byteCount));
  // Locked after the copy to keep the hold short. A running Write keeps this lock until its file
  // is done, so the append can wait that long.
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
    // Opening may throw or give back an invalid handle; both end in the one check below.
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
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data header make 36. With 1000 data bytes the field holds 1036 and the file 1044.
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
    // A little-endian host already holds the samples in file order and copies them whole; others
    // go sample by sample.
    if constexpr (std::endian::native == std::endian::little) {
      block.append(reinterpret_cast<const char*>(buffer.samples), kChunkDataBytes);
    } else {
      for (int16_t sample : buffer.samples) PutU16(block, static_cast<uint16_t>(sample));
    }
    // Flushes when another chunk would make the string grow, and after the last chunk. The header
    // shares the first block, and since the queue is not empty here, it always gets out.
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
      // A failed delete is swallowed: the result is false either way.
      SB::FileSystem::Delete(path, m_location);
    } catch (const std::exception&) {
    }
    return false;
  }
  return true;
}

namespace {

constexpr int32_t kWaveWriterUserAudioState = 400;

// Little-endian fields of a packet; false when the packet ends first.
template <class T>
bool WaveWriterReadField(const SB::FileHandle& file, T& value) {
  // Checked before reading, so a field that does not fit leaves the position where it was.
  if (file.Tell() + sizeof(T) > file.GetSize()) return false;
  return file.Read(reinterpret_cast<char*>(&value), sizeof(T));
}

}  // namespace

bool WaveWriter::IsPlainTitle(const std::string& title) {
  if (title.empty() || title == "." || title.find("..") != std::string::npos) return false;
  for (char c : title) {
    // Through unsigned char, since a signed char would make UTF-8 bytes negative and refuse them
    // as control bytes. "v1.2" passes, "a..b" does not.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool WaveWriter::WritePresentationAudio(const std::string& title,
                                        const std::vector<SB::FileHandle>& recordings) {
  // The title names a file: it may not lead anywhere else.
  if (!IsPlainTitle(title)) {
    VLERROR("Presentation title \"%s\" is not a plain file name; no audio exported", title.c_str());
    return false;
  }
  const std::string path = "whisperInput/" + title;
  return WritePresentationAudio(recordings, StringToWString(path), SB::Location::LocalAppData);
}

bool WaveWriter::WritePresentationAudio(const std::vector<SB::FileHandle>& recordings,
                                        const std::wstring& path, SB::Location::Type location) {
  SetSampleRate(12000);
  SetFilePath(path, location);
  ClearBuffers();
  StateProcessorRegister processors;
  // A recording that cannot be read to its end would give a file that
  // passes for the whole narration: nothing is written then.
  auto damaged = [this](size_t narration, const char* why) {
    VLERROR("Narration %zu of the presentation is damaged (%s); no audio exported", narration + 1,
            why);
    ClearBuffers();
    return false;
  };
  for (size_t index = 0; index < recordings.size(); ++index) {
    const SB::FileHandle& recording = recordings[index];
    // A fresh world for each recording, so states of one narration do not carry over into the
    // next.
    auto scratch = std::make_unique<StateSync::WorldState>();
    scratch->Reset();
    recording.Seek(0);
    while (recording.Tell() < recording.GetSize()) {
      double time = 0.0;
      uint32_t length = 0;
      // Time and length are read in stored order. The length is held against what remains before
      // it sizes the buffer below.
      if (!WaveWriterReadField(recording, time) || !WaveWriterReadField(recording, length) ||
          recording.Tell() + length > recording.GetSize())
        return damaged(index, "it ends inside a record");
      std::vector<char> bytes(length);
      if (length && !recording.Read(bytes.data(), length))
        return damaged(index, "a record could not be read");
      // The packet reads straight from bytes without a copy, so bytes must outlive it.
      SB::FileHandle packet(
          new SB::MemoryFileNoCopy(static_cast<const char*>(bytes.data()), bytes.size()),
          "narration packet");
      bool cut = false;
      try {
        while (!cut && packet.Tell() < packet.GetSize()) {
          const size_t start = packet.Tell();
          int32_t state = 0;
          if (!WaveWriterReadField(packet, state)) {
            cut = true;
            break;
          }
          int32_t slot = -1;
          if (state == kWaveWriterUserAudioState && WaveWriterReadField(packet, slot) &&
              slot == 0) {
            AudioScene::AudioBuffer chunk{};
            int32_t count = 0;
            if (!WaveWriterReadField(packet, chunk.timestamp) ||
                !WaveWriterReadField(packet, count) || count < 0 ||
                packet.Tell() + static_cast<size_t>(count) > packet.GetSize()) {
              cut = true;
              break;
            }
            if (count > kMaxNarratorChunkBytes) {
              // More than a chunk holds: this state is refused, the walk
              // goes on after it.
              VLWARNING("Narrator audio state of %d bytes refused", count);
              packet.Seek(packet.Tell() + static_cast<size_t>(count));
              continue;
            }
            if (count && !packet.Read(reinterpret_cast<char*>(chunk.samples), count)) {
              cut = true;
              break;
            }
            // Locked per chunk, not around the walk: ClearBuffers and Write take this
            // non-recursive mutex themselves.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_buffers.push_back(chunk);
            continue;
          }
          // Back to the identifier, which the processor expects to read itself. For a state 400 of
          // slot 1 starting at 20, the walk stands at 28 by now and returns to 20.
          packet.Seek(start);
          StateProcessorRegister::ProcessState(scratch.get(), packet, false);
          // A processor that read nothing would hold the walk in place.
          if (packet.Tell() <= start) packet.Seek(start + sizeof(int32_t));
        }
      } catch (const std::exception& error) {
        // A damaged state: where the next one begins is unknown.
        Print(LOG_ERROR, "Narration packet: %s", error.what());
        cut = true;
      }
      if (cut) return damaged(index, "a state is cut short");
    }
  }
  // If no narrator chunk was found the queue is empty, and Write reports that as failure.
  return Write();
}

namespace {

std::vector<SB::FileHandle> WaveWriterRecordings(const PresentationFile& presentation) {
  std::vector<SB::FileHandle> recordings;
  recordings.reserve(presentation.narrations.size());
  for (const PresentationFile::Narration& narration : presentation.narrations)
    recordings.push_back(narration.narrationRecording);
  return recordings;
}

}  // namespace

bool WaveWriter::WritePresentationAudio(const PresentationFile& presentation) {
  return WritePresentationAudio(presentation.header.title, WaveWriterRecordings(presentation));
}

bool WaveWriter::WritePresentationAudio(const PresentationFile& presentation,
                                        const std::wstring& path, SB::Location::Type location) {
  // This form takes the file's whole name; the writer adds the ending.
  const std::wstring ending = L".wav";
  // The strict size test keeps the subtraction from wrapping on short paths. "talk.wav" is cut to
  // "talk" and gets its ending back in SetFilePath; the comparison is case-sensitive, so
  // "talk.WAV" becomes "talk.WAV.wav".
  const bool named = path.size() > ending.size() &&
                     path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
  return WritePresentationAudio(WaveWriterRecordings(presentation),
                                named ? path.substr(0, path.size() - ending.size()) : path,
                                location);
}
