// The player's edits of stored narrations: the narrator's constants, the
// audio levels and audio track, trimming, cutting after the pause, and the
// export of the audio track. Every edit builds the new record beside the
// old one and stores it through the narration library only once it is
// whole; a refused edit stores nothing.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/MP3Utils.h"
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationRewrite.h"
#include "Narration/NarrationStream.h"
#include "Presentations/PresentationManager.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace {

// A macro and not a function, so that __FILE__ and __LINE__ expand where an edit is refused.
// Inside a helper function every refusal would log the helper's own place.
#define NARRATION_EDIT_AT() Print(LOG_ERROR, "File:%s\nline:%d\n", __FILE__, __LINE__)

// The message goes in as an argument of "%s", so a percent sign in it is printed and not read as a
// format.
void NarrationEditError(const char* message) { Print(LOG_ERROR, "%s", message); }

// A memory copy of a whole readable file; an empty handle when it cannot
// be read whole.
SB::FileHandle NarrationEditCopy(const SB::FileHandle& source, const std::string& name) {
  SB::FileHandle copy(new SB::MemoryFileAppenable(), name);
  if (!source.Valid()) return SB::FileHandle();
  const size_t size = source.GetSize();
  // The handle belongs to the caller, so its read position is put back on success and on failure
  // alike.
  const size_t kept = source.Tell();
  source.Seek(0);
  std::vector<char> chunk(1 << 16);
  // Copies in blocks of 64 KiB: 150000 bytes go as 65536, 65536 and 18928. A file of size 0 skips
  // the loop and yields a valid but empty handle, which is why callers that need content test
  // GetSize() as well as Valid().
  for (size_t done = 0; done < size;) {
    const size_t want = std::min(chunk.size(), size - done);
    if (!source.Read(chunk.data(), want) || !copy.Write(chunk.data(), want)) {
      source.Seek(kept);
      return SB::FileHandle();
    }
    done += want;
  }
  source.Seek(kept);
  // Writing left the position at the end; the caller gets the copy ready to be read from its first
  // byte.
  copy.Seek(0);
  return copy;
}

// Writes all of a memory file to a file of a location; false (the file
// removed) when not every byte went out.
bool NarrationEditWrite(const SB::FileHandle& data, const std::string& file,
                        SB::Location::Type location) {
  SB::FileHandle out = SB::FileSystem::OpenFile(file, SB::IFile::FILE_WRITE, location);
  const char* bytes = data.Valid() ? data.GetPointerConst() : nullptr;
  const size_t size = data.Valid() ? data.GetSize() : 0;
  // An invalid or empty source still creates an empty file and counts as success. A source that
  // has a size but gives no pointer fails, and the file just created is removed below.
  bool ok = out.Valid() && (size == 0 || (bytes && out.Write(bytes, size)));
  if (ok) out.Flush();
  // Closed on both paths before the delete, and before anyone opens the finished file by its path.
  out.Close();
  if (!ok) SB::FileSystem::Delete(file, location);
  return ok;
}

// Undoes NarrationEditWide by keeping the low eight bits of each character. The byte 0xC3 may
// widen to a sign-extended value where char is signed, and the cast still gives 0xC3 back. A
// character that was not made from a single byte would lose its upper bits here.
std::string NarrationEditNarrow(const std::wstring& path) {
  // Paths reach the engine as UTF-8 bytes widened one by one on the way in.
  std::string narrow;
  narrow.reserve(path.size());
  for (wchar_t c : path) narrow.push_back(static_cast<char>(c));
  return narrow;
}

std::wstring NarrationEditWide(const std::string& path) {
  return std::wstring(path.begin(), path.end());
}

}  // namespace

void NarrationPlayer::CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination,
                                      uint64_t position, StateSync::WorldState* state) {
  NarrationRewrite::CopyStatePacket(source, destination, position, state);
}

// ---------------------------------------------------------------------------
// The narrator's constants

bool NarrationPlayer::EditConstants(const std::string& name, bool changeAvatar, bool changeColor,
                                    const std::string& avatarURL, uint8_t avatarVersion,
                                    int color) {
  bool read = false;
  NarrationFile file = ReadNarrationFile(name, &read);
  if (!read || !file.narration.recording.Valid()) {
    NarrationEditError("Invalid narration file");
    NARRATION_EDIT_AT();
    return false;
  }
  NarrationRewrite::Change change;
  change.avatar = changeAvatar;
  change.avatarURL = avatarURL;
  change.avatarVersion = avatarVersion;
  change.colour = changeColor;
  change.colourValue = color;
  try {
    // The recording and its index go in together because index entries hold byte offsets into the
    // recording. Both belong to the copy loaded above, so an exception leaves the library's record
    // as it was.
    NarrationRewrite::Rewrite(file.narration.recording, file.narrationIndex, change);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration '%s' was not changed: %s", name.c_str(), error.what());
    NARRATION_EDIT_AT();
    return false;
  }
  NarrationLibrary* library = Library();
  // Without a library the edit exists only in this local copy and is reported as failed.
  return library && library->UpdateNarrationFile(file, name);
}

// Works like EditConstants, but on the narration that is open in the player. The change lives in
// m_openNarration and is not stored in the library here, so it needs a narration that is playing
// or paused.
bool NarrationPlayer::EditCurrentPlayingConstants(bool changeAvatar, bool changeColor,
                                                  const std::string& avatarURL,
                                                  uint8_t avatarVersion, int color) {
  if (m_state != Playing && m_state != Paused) {
    Print(LOG_ERROR, "Narration is not in correct state for seeking.");
    NARRATION_EDIT_AT();
    return false;
  }
  NarrationRewrite::Change change;
  change.avatar = changeAvatar;
  change.avatarURL = avatarURL;
  change.avatarVersion = avatarVersion;
  change.colour = changeColor;
  change.colourValue = color;
  try {
    NarrationRewrite::Rewrite(m_openNarration.narration.recording, m_openNarration.narrationIndex,
                              change);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The playing narration was not changed: %s", error.what());
    NARRATION_EDIT_AT();
    return false;
  }
  // m_stream is a handle of its own beside the recording, so it is set again after the rewrite. A
  // byte position from before may not fit the rewritten packets, so the place is found again by
  // time, through Seek.
  m_stream = m_openNarration.narration.recording;
  return Seek(m_elapsed);
}

// ---------------------------------------------------------------------------
// Audio levels and tracks

bool NarrationPlayer::RewriteAudioLevels(SB::FileHandle& stream, const std::string& path) {
  // The levels are taken from the audio file before the stream is touched; a file that yields none
  // ends the edit with the stream unchanged.
  const auto [seconds, levels] = MP3Utils::GetAudioMagnitudes(path, 1354);
  if (levels.empty()) {
    Print(LOG_ERROR, "The audio file '%s' could not be read for its levels", path.c_str());
    NARRATION_EDIT_AT();
    return false;
  }
  // Turns a packet's time into an index of the level list. With 300 levels over 60 seconds there
  // are 5 per second, so a packet at 12.3 s takes level floor(61.5) = 61. A duration of 0 gives a
  // rate of 0, and each packet then takes the first level.
  const double perSecond = seconds > 0.0f ? static_cast<double>(levels.size()) / seconds : 0.0;
  const size_t kept = stream.Tell();
  // (stream position of a level, new level): found over the whole stream
  // first, so a damaged stream is left as it was.
  std::vector<std::pair<uint64_t, int32_t>> patches;
  // Records of other kinds are stepped over by applying them, which moves the read position past
  // them. They go to a scratch state so that the live world does not change during the scan.
  StateSync::WorldState scratch;
  try {
    for (const NarrationRewrite::PacketSpan& packet : NarrationRewrite::Packets(stream)) {
      if (packet.length == 0) continue;
      m_packetBuffer.resize(packet.length);
      stream.Seek(packet.start);
      if (!stream.Read(m_packetBuffer.data(), packet.length))
        throw std::runtime_error("an unreadable packet at byte " + std::to_string(packet.start));
      // The handle reads straight from m_packetBuffer without a copy, so the buffer must not be
      // resized until this packet is finished.
      SB::FileHandle records(new SB::MemoryFileNoCopy(m_packetBuffer.data(), packet.length),
                             "packet");
      while (records.Tell() < packet.length) {
        const size_t at = records.Tell();
        uint32_t id = 0;
        int32_t slot = -1;
        // A level record is 12 bytes: id, slot and level, four each. With fewer bytes left, id and
        // slot keep values that do not match below, and the rest goes to ApplyRecord.
        if (packet.length - at >= 12) {
          std::memcpy(&id, m_packetBuffer.data() + at, 4);
          std::memcpy(&slot, m_packetBuffer.data() + at + 4, 4);
        }
        // Slot 0 is the narrator. Levels of other slots are left as recorded, since the new audio
        // replaces the narrator's voice only.
        if (id == IStateProcessor::UserAudioBufferMeans && slot == 0) {
          const double index = std::floor(perSecond * packet.time);
          // A packet later than the end of a shorter audio file gets level 0, and the range test
          // also keeps the index inside the list.
          const int32_t level = index >= 0.0 && index < static_cast<double>(levels.size())
                                    ? static_cast<int32_t>(levels[static_cast<size_t>(index)])
                                    : 0;
          // The level follows the id and the slot, hence the 8. For a packet whose body starts at
          // byte 1000 and a record 40 bytes into it, the patch goes to byte 1048, and reading goes
          // on at 52 within the packet.
          patches.emplace_back(packet.start + at + 8, level);
          records.Seek(at + 12);
        } else {
          NarrationRewrite::ApplyRecord(records, packet.length, &scratch);
        }
      }
    }
  } catch (const std::exception& error) {
    stream.Seek(kept);
    Print(LOG_ERROR, "The audio levels were not rewritten: %s", error.what());
    NARRATION_EDIT_AT();
    return false;
  }
  bool ok = true;
  for (const auto& [at, level] : patches) {
    stream.Seek(at);
    // The write comes before `&& ok`, so each patch is tried even after one has failed. It
    // overwrites four bytes in place, so packet lengths and the byte offsets in the index stay
    // valid.
    ok = stream.Write(reinterpret_cast<const char*>(&level), 4) && ok;
  }
  // The stream may be the one being played, so its read position must come out of this method
  // unchanged.
  stream.Seek(kept);
  if (!ok) {
    Print(LOG_ERROR, "The audio levels could not be written into the narration stream");
    NARRATION_EDIT_AT();
  }
  return ok;
}

// Puts an audio file in place of a stored narration's track. The levels in the stream are made to
// match first, then the track is swapped in the loaded record, and that record is stored last, so
// a failure on the way leaves the stored narration alone.
bool NarrationPlayer::ReplaceAudioTrack(const std::string& name, const std::string& audioFile) {
  bool read = false;
  NarrationFile file = ReadNarrationFile(name, &read);
  if (!read || !file.narration.recording.Valid() || file.narration.recording.GetSize() == 0) {
    NarrationEditError("Invalid narration file");
    NARRATION_EDIT_AT();
    return false;
  }
  if (file.header.formatVersion <= 3) {
    NarrationEditError("Replacing audio is not supported for old scenes");
    NARRATION_EDIT_AT();
    return false;
  }
  SB::FileHandle in =
      SB::FileSystem::OpenFile(audioFile, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  // The track is held in memory, so the record does not depend on the audio file staying open or
  // in place.
  SB::FileHandle audio = NarrationEditCopy(in, audioFile);
  in.Close();
  if (!audio.Valid() || audio.GetSize() == 0) {
    Print(LOG_ERROR, "The audio file '%s' cannot be read", audioFile.c_str());
    NARRATION_EDIT_AT();
    return false;
  }
  if (!RewriteAudioLevels(file.narration.recording, audioFile)) return false;
  file.audioTrack = audio;
  NarrationLibrary* library = Library();
  return library && library->UpdateNarrationFile(file, name);
}

// Swaps the audio that is heard and the levels of the open narration, without storing anything in
// the library. RestoreOriginalPlayingAudio and the overlay both go through here, so both need a
// narration that is playing or paused and an audio player.
bool NarrationPlayer::TemporarilyReplacePlayingAudio(const std::wstring& audioFile) {
  if ((m_state != Playing && m_state != Paused) || !m_audioPlayer) {
    Print(LOG_ERROR, "A narration must be playing to replace its audio.");
    NARRATION_EDIT_AT();
    return false;
  }
  const std::string path = NarrationEditNarrow(audioFile);
  if (m_audioPlayer->GetIsOpen()) m_audioPlayer->Close();
  if (!m_audioPlayer->Open(path.c_str())) {
    Print(LOG_ERROR, "The audio file '%s' cannot be played", path.c_str());
    return false;
  }
  // The new file starts at its beginning; moving it to the elapsed time keeps voice and scene in
  // step.
  m_audioPlayer->Seek(m_elapsed);
  // The result is not used: when the levels cannot be rewritten, that is logged and the new audio
  // still plays with the levels the stream had.
  RewriteAudioLevels(m_openNarration.narration.recording, path);
  // A paused narration stays silent with the new audio in place.
  if (m_state == Playing) m_audioPlayer->Play();
  return true;
}

// Goes back to the `.audio` file kept in the Music folder under the playing narration's name. The
// levels are worked out from that file again, since the replacement overwrote them in the stream.
bool NarrationPlayer::RestoreOriginalPlayingAudio() {
  const std::string own =
      SB::FileSystem::GetAbsolutePath(SB::SafeFileNameComponent(m_playingName) + ".audio",
                                      SB::Location::UserMusic)
          .string();
  return TemporarilyReplacePlayingAudio(NarrationEditWide(own));
}

std::wstring NarrationPlayer::OverlayAudioTrackOnOpenNarration(const std::wstring& audioFile,
                                                               float narrationWeight,
                                                               float overlayWeight) {
  // The mix starts from the narration's own audio file, not from what is playing now. A second
  // overlay therefore replaces the first and does not pile up on it.
  const std::string own =
      SB::FileSystem::GetAbsolutePath(SB::SafeFileNameComponent(m_playingName) + ".audio",
                                      SB::Location::UserMusic)
          .string();
  const std::string mixed =
      SB::FileSystem::GetAbsolutePath("overlayed.wav", SB::Location::UserMusic).string();
  if (!MP3Utils::CombineAudioFiles(own, NarrationEditNarrow(audioFile), mixed, narrationWeight,
                                   overlayWeight)) {
    Print(LOG_ERROR, "The audio could not be mixed into '%s'", mixed.c_str());
    NARRATION_EDIT_AT();
    return std::wstring();
  }
  TemporarilyReplacePlayingAudio(NarrationEditWide(mixed));
  // The caller gets the path of the mixed file, widened byte by byte in the form
  // TemporarilyReplacePlayingAudio takes.
  return NarrationEditWide(mixed);
}

bool NarrationPlayer::ExportAudioTrack(const std::string& name, const std::string& folder) {
  bool read = false;
  const NarrationFile file = ReadNarrationFile(name, &read);
  if (!read || !file.narration.recording.Valid()) {
    NarrationEditError("Invalid narration file");
    NARRATION_EDIT_AT();
    return false;
  }
  if (file.header.formatVersion <= 3) {
    NarrationEditError("Exporting audio is not supported for old scenes");
    NARRATION_EDIT_AT();
    return false;
  }
  const SB::FileHandle& audio = file.audioTrack;
  // A narration without a track has nothing to export; this is reported by the result alone, with
  // no log entry.
  if (!audio.Valid() || audio.GetSize() == 0) return false;
  const char* bytes = audio.GetPointerConst();
  // The track carries no format of its own, so the extension follows its first bytes: "RIFF" means
  // a WAV file, anything else is named .mp3. The size is tested first so that the comparison does
  // not read past a shorter track.
  const bool riff = bytes && audio.GetSize() >= 4 && std::memcmp(bytes, "RIFF", 4) == 0;
  // The name is a library file's stem: it names one file in the folder.
  const std::string fileName = SB::SafeFileNameComponent(name) + (riff ? ".wav" : ".mp3");
  const std::string path = (boost::filesystem::path(folder) / fileName).string();
  return NarrationFileWriter::WriteFileHandle(audio, path);
}

// ---------------------------------------------------------------------------
// Trimming

void NarrationPlayer::RemoveTemporaryFile(const std::string& file) {
  // Nothing to do when the file was not created, so callers may ask for removal after a step that
  // failed.
  if (!SB::FileSystem::IsFile(file, SB::Location::UserMusic)) return;
  const boost::filesystem::path path =
      SB::FileSystem::GetAbsolutePath(file, SB::Location::UserMusic);
  if (!SB::FileSystem::IsBeingWritten(path)) {
    SB::FileSystem::Delete(file, SB::Location::UserMusic);
    return;
  }
  // Another process still writes it: checked again on later frames, never
  // waited for here.
  m_pendingRemovals.push_back({file, 300});
}

// Makes one pass over the files that RemoveTemporaryFile found busy. Each entry is deleted,
// forgotten because its file is gone, or counted down. With 300 checks allowed, the 300th pass
// that still finds the file busy brings the count to 0 and the file is given up.
void NarrationPlayer::RemovePendingTemporaryFiles() {
  for (auto it = m_pendingRemovals.begin(); it != m_pendingRemovals.end();) {
    const boost::filesystem::path path =
        SB::FileSystem::GetAbsolutePath(it->file, SB::Location::UserMusic);
    if (!SB::FileSystem::IsFile(it->file, SB::Location::UserMusic)) {
      // erase() returns the next entry, so `it` moves forward by hand only in the last branch.
      // Doing both would skip an entry.
      it = m_pendingRemovals.erase(it);  // gone already
    } else if (!SB::FileSystem::IsBeingWritten(path)) {
      SB::FileSystem::Delete(it->file, SB::Location::UserMusic);
      it = m_pendingRemovals.erase(it);
    } else if (--it->checksLeft <= 0) {
      it = m_pendingRemovals.erase(it);  // left in place
    } else {
      ++it;
    }
  }
}

// Cuts a stored narration down to the span from start to end, in seconds. Audio, packets,
// thumbnails and index are each cut into a new record with times counted from the new start. It
// borrows the player's open narration and stream members, so the player must be idle and not
// connected to a session.
bool NarrationPlayer::TrimNarration(const std::string& name, float start, float end) {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (m_state != Idle || (client && client->GetState() == MultiplayerClient::Connected)) {
    NarrationEditError("Narration can only be trimmed when Idle");
    NARRATION_EDIT_AT();
    return false;
  }
  bool read = false;
  NarrationFile old = ReadNarrationFile(name, &read);
  if (!read || !old.narration.recording.Valid() || old.narration.recording.GetSize() == 0) {
    NarrationEditError("Narration could not be trimmed because it doesn't exist.");
    NARRATION_EDIT_AT();
    return false;
  }
  if (old.header.formatVersion <= 3) {
    NarrationEditError("Narration must be in new format to trim");
    NARRATION_EDIT_AT();
    return false;
  }
  // The limits come from the recording itself, not from the whole seconds stored in the record.
  const float duration = GetTrueRecordingDuration(old.narration.recording);
  if (!(start >= 0.0f)) start = 0.0f;  // negative and not-a-number
  if (start > duration) start = duration;
  // With a duration of 60, a span of -2 to 90 becomes 0 to 60. An end that is not a number becomes
  // 0, and the span is then refused below because start is not less than end.
  if (!(end >= 0.0f)) end = 0.0f;
  if (end > duration) end = duration;
  if (!(start < end)) {
    NarrationEditError("Narration must have positive duration. Not trimming.");
    NARRATION_EDIT_AT();
    return false;
  }
  m_openNarration = old;
  m_stream = old.narration.recording;
  m_duration = duration;

  // These parts do not depend on time and are carried over as they are. Audio, packets, duration,
  // thumbnails and index are filled in below.
  NarrationFile trimmed;
  trimmed.header = old.header;
  trimmed.preview = old.preview;
  trimmed.projectNames = old.projectNames;
  trimmed.supplementaryFilePaths = old.supplementaryFilePaths;

  // The audio, cut through temporary files in the Music folder.
  trimmed.audioTrack = SB::FileHandle(new SB::MemoryFileAppenable(), "audio");
  if (old.audioTrack.Valid() && old.audioTrack.GetSize() > 0) {
    const std::string stem = SB::SafeFileNameComponent(name);
    const std::string audioName = stem + ".audio";
    const std::string cutName = stem + ".wav";
    // TrimAudioFile works on paths, so the track is first written out as a real file. Source and
    // target have different extensions because both exist at the same time.
    bool cut = NarrationEditWrite(old.audioTrack, audioName, SB::Location::UserMusic);
    if (cut) {
      const std::string source =
          SB::FileSystem::GetAbsolutePath(audioName, SB::Location::UserMusic).string();
      const std::string target =
          SB::FileSystem::GetAbsolutePath(cutName, SB::Location::UserMusic).string();
      cut = MP3Utils::TrimAudioFile(source, start, end, target);
    }
    SB::FileHandle result;
    if (cut) {
      SB::FileHandle in =
          SB::FileSystem::OpenFile(cutName, SB::IFile::FILE_READ, SB::Location::UserMusic);
      // The cut audio is read into memory and the file closed here, because the temporary file is
      // removed a few lines below.
      result = NarrationEditCopy(in, "audio");
      in.Close();
    }
    if (result.Valid() && result.GetSize() > 0) {
      trimmed.audioTrack = result;
    } else {
      NarrationEditError("Failed to trim audio file. Including untrimmed audio file.");
      NARRATION_EDIT_AT();
      trimmed.audioTrack = old.audioTrack;
    }
    // Both removals run whether or not the cut worked, so a failed cut does not leave its files
    // behind.
    RemoveTemporaryFile(audioName);
    RemoveTemporaryFile(cutName);
  }

  // The packets up to the end, those before the start stamped 0 so that the
  // scene at the new start is complete; byte positions stay as they were.
  m_convertedStream = SB::FileHandle(new SB::MemoryFileAppenable(), name);
  try {
    const SB::FileHandle& stream = old.narration.recording;
    std::vector<char> body;
    for (const NarrationRewrite::PacketSpan& packet : NarrationRewrite::Packets(stream)) {
      // Relies on packets being in order of time: the first one later than the end stops the copy.
      // A packet exactly at the end is kept.
      if (packet.time > end) break;
      // With a start of 10 and an end of 30, a packet at 4 s is stamped 0, one at 12.5 s becomes
      // 2.5, and one at 30.2 s ends the loop.
      const double t = std::max(packet.time - static_cast<double>(start), 0.0);
      const int32_t length = static_cast<int32_t>(packet.length);
      body.resize(packet.length);
      stream.Seek(packet.start);
      // Each packet is written as an 8-byte time, a 4-byte length and the body, the same layout it
      // was read from. A packet with no body still gets its header, since leaving it out would
      // shift the packets that follow.
      if ((packet.length && !stream.Read(body.data(), packet.length)) ||
          !m_convertedStream.Write(reinterpret_cast<const char*>(&t), 8) ||
          !m_convertedStream.Write(reinterpret_cast<const char*>(&length), 4) ||
          (packet.length && !m_convertedStream.Write(body.data(), packet.length)))
        throw std::runtime_error("a packet at byte " + std::to_string(packet.start) +
                                 " could not be copied");
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration '%s' was not trimmed: %s", name.c_str(), error.what());
    NARRATION_EDIT_AT();
    return false;
  }
  m_convertedStream.Seek(0);
  trimmed.narration.recording = m_convertedStream;
  // The end is cut to whole seconds before the start is taken off, and the result is cut again: a
  // start of 10.5 and an end of 30.9 give 30 - 10.5 = 19.5, stored as 19.
  trimmed.narration.narrationDurationSeconds =
      static_cast<int32_t>(static_cast<float>(static_cast<int>(end)) - start);

  const double s = start;
  const double d = duration;
  // Pictures up to one second outside the span are kept, so that its edges have one too. With a
  // span of 10 to 30, the picture at 9.4 moves to 0 and the one at 30.8 to 20.8. When two land on
  // 0, emplace keeps the earlier.
  for (const auto& [key, picture] : old.seekThumbnails)
    if (key + 1.0 >= s && key - 1.0 <= end)
      trimmed.seekThumbnails.emplace(std::clamp(key - s, 0.0, d), picture);
  // Index entries get no margin and only their times move. Their byte offsets still hold because
  // no packet was dropped from the front of the stream.
  for (const auto& [key, entry] : old.narrationIndex)
    if (key >= s && key <= end) trimmed.narrationIndex.emplace(std::clamp(key - s, 0.0, d), entry);

  NarrationLibrary* library = Library();
  return library && library->UpdateNarrationFile(trimmed, name);
}

// Ends the playing narration at the point where it is paused: packets already applied are kept,
// the rest dropped. The player's own members change only after the library has taken the new
// record, so a refusal leaves the paused playback as it was.
bool NarrationPlayer::TrimRemaining() {
  if (m_state != Paused || !m_stream.Valid()) {
    NarrationEditError("Must be paused to trim narration. Not trimming.");
    NARRATION_EDIT_AT();
    return false;
  }
  // After the packets applied so far the read position is the start of the
  // first one not yet applied.
  const size_t kept = m_stream.GetSize() < m_stream.Tell() ? m_stream.GetSize() : m_stream.Tell();
  SB::FileHandle cut(new SB::MemoryFileAppenable(), m_playingName);
  // Some streams give no pointer to their bytes. Those are read through a buffer from the start,
  // and the read position is put back afterwards.
  const char* bytes = m_stream.GetPointerConst();
  bool copied = true;
  if (kept) {
    if (bytes) {
      copied = cut.Write(bytes, kept);
    } else {
      std::vector<char> all(kept);
      m_stream.Seek(0);
      copied = m_stream.Read(all.data(), kept) && cut.Write(all.data(), kept);
      m_stream.Seek(kept);
    }
  }
  if (!copied) {
    Print(LOG_ERROR, "The narration could not be cut: its stream could not be copied");
    NARRATION_EDIT_AT();
    return false;
  }
  cut.Seek(0);
  NarrationFile file = m_openNarration;
  file.narration.recording = cut;
  // The elapsed time becomes the new duration, with fractions of a second dropped: 42.9 is stored
  // as 42.
  file.narration.narrationDurationSeconds = static_cast<int32_t>(m_elapsed);
  NarrationLibrary* library = Library();
  if (!library || !library->UpdateNarrationFile(file, m_playingName)) return false;
  m_openNarration = file;
  m_stream = cut;
  m_stream.Seek(kept);
  StopPlaying();
  m_areMenusDirty = {true, true};
  return true;
}

// ---------------------------------------------------------------------------
// Re-dubbing

void NarrationPlayer::SetIsRedubbingAudio(bool redubbing) {
  // Turning re-dubbing off only clears the flag. The packets gathered so far stay in
  // m_redubStream, where StoreRedub picks them up.
  if (!redubbing) {
    m_redubbing = false;
    return;
  }
  // Turning it on twice must not start over, or the packets already gathered and their start
  // offset would be lost.
  if (m_redubbing) return;
  m_redubStream = SB::FileHandle(new SB::MemoryFileAppenable(), m_recordingName);
  // Marks where in the old stream the re-dubbed part begins. StoreRedub keeps everything before
  // this byte and puts the new packets after it.
  m_redubStartOffset = m_stream.Valid() ? m_stream.Tell() : 0;
  m_redubPositions.clear();
  m_hasNewRedubBuffer = false;
  m_redubbing = true;
}

void NarrationPlayer::RedubAudioBuffer(SB::FileHandle packet, SB::FileHandle redubStream,
                                       double time, int length) {
  if (!m_redubScratch) m_redubScratch = std::make_unique<StateSync::WorldState>();
  const size_t begin = packet.Tell();
  // A negative length counts as an empty packet; without the max() it would turn into a huge
  // unsigned size.
  const size_t end = begin + static_cast<size_t>(std::max(length, 0));
  std::string kept;
  std::vector<char> bytes;
  while (packet.Tell() < end) {
    const size_t at = packet.Tell();
    uint32_t id = 0;
    // Only a look ahead: the position goes back to the start of the record because ApplyRecord has
    // to read it whole.
    if (end - at >= 4) {
      packet.Read(reinterpret_cast<char*>(&id), 4);
      packet.Seek(at);
    }
    // Framed on a scratch state: the packet itself is applied by the caller.
    NarrationRewrite::ApplyRecord(packet, end, m_redubScratch.get());
    if (id == IStateProcessor::UserAudioBuffer) continue;  // the old voice
    // ApplyRecord has moved to the end of the record, so the distance travelled is its length. The
    // read below ends at that same point, where the next record begins.
    const size_t n = packet.Tell() - at;
    bytes.resize(n);
    packet.Seek(at);
    packet.Read(bytes.data(), n);
    kept.append(bytes.data(), n);
  }
  // The caller still has to apply this packet, so it is given back at the position it came in
  // with.
  packet.Seek(begin);
  auto put = [&](const void* data, size_t n) {
    if (!redubStream.Write(static_cast<const char*>(data), n))
      throw std::runtime_error("the re-dubbed narration could not be written");
  };
  // A packet that held nothing but voice leaves no empty packet behind.
  if (!kept.empty()) {
    const int32_t n = static_cast<int32_t>(kept.size());
    put(&time, 8);
    put(&n, 4);
    put(kept.data(), kept.size());
  }
  if (m_hasNewRedubBuffer) {
    // Counts the body only: 20 bytes of id, slot, time and byte count, then the samples. The time
    // and length written ahead of it add another 12, so the whole packet takes 2740 bytes.
    // ConversionStep reads the same layout, with the count at offset 16 and the samples at 20.
    const int32_t packetLength = 4 + 4 + 8 + 4 + kRedubBufferBytes;  // 2728
    const uint32_t id = IStateProcessor::UserAudioBuffer;
    const int32_t slot = 0;
    const int32_t count = kRedubBufferBytes;
    put(&time, 8);
    put(&packetLength, 4);
    put(&id, 4);
    put(&slot, 4);
    put(&time, 8);
    put(&count, 4);
    put(m_redubAudioBuffer.data(), kRedubBufferBytes);
    // Each recorded buffer goes out once. Without this the next packet would repeat the same piece
    // of voice.
    m_hasNewRedubBuffer = false;
  }
}

// Puts the stored narration together from three pieces and moves its index to match. Re-dubbing is
// switched off first, even when there turns out to be nothing to store.
bool NarrationPlayer::StoreRedub() {
  m_redubbing = false;
  if (!m_stream.Valid() || !m_redubStream.Valid()) return false;
  // The old stream before the re-dub, the re-dubbed packets, and the packets
  // not yet played: a stop in the middle loses nothing of the narration.
  const uint64_t size = m_stream.GetSize();
  const uint64_t start = std::min<uint64_t>(m_redubStartOffset, size);
  // Keeps stop between start and the size, even when playback has been moved back before the start
  // of the re-dub. The three pieces then never overlap, and no length below wraps under zero.
  const uint64_t stop = std::max<uint64_t>(std::min<uint64_t>(m_stream.Tell(), size), start);
  const uint64_t middle = m_redubStream.GetSize();
  SB::FileHandle whole(new SB::MemoryFileAppenable(), m_playingName);
  auto copy = [&](const SB::FileHandle& from, uint64_t begin, uint64_t end) {
    std::vector<char> bytes(end - begin);
    from.Seek(begin);
    // An empty piece, such as a re-dub begun at byte 0, counts as copied without a read or write.
    return bytes.empty() ||
           (from.Read(bytes.data(), bytes.size()) && whole.Write(bytes.data(), bytes.size()));
  };
  const uint64_t kept = m_stream.Tell();
  const bool ok =
      copy(m_stream, 0, start) && copy(m_redubStream, 0, middle) && copy(m_stream, stop, size);
  // The copying moved the read position of the stream being played, so it is restored before the
  // result is looked at.
  m_stream.Seek(kept);
  if (!ok) {
    Print(LOG_ERROR, "The re-dubbed narration '%s' could not be put together; nothing is stored",
          m_playingName.c_str());
    NARRATION_EDIT_AT();
    return false;
  }
  whole.Seek(0);
  NarrationFile file = m_openNarration;
  file.narration.recording = whole;
  file.narrationIndex.clear();
  // Entry offsets point into the old stream and must follow their packets. With start 200, stop
  // 600 and 500 re-dubbed bytes, an entry at 150 stays, and one at 700 moves to 700 - 600 + 200 +
  // 500 = 800.
  for (const auto& [time, entry] : m_openNarration.narrationIndex) {
    NarrationFile::NarrationIndexEntry moved = entry;
    const uint64_t at = entry.fileOffset;
    if (at <= start) {
      moved.fileOffset = at;
    } else if (at >= stop) {
      moved.fileOffset = at - stop + start + middle;
    } else {
      // Inside the re-dubbed part: where the packet that began there went.
      auto it = m_redubPositions.lower_bound(at);
      // m_redubPositions leads from an old byte offset to one within the re-dubbed piece, hence
      // the added start. An entry beyond its last key goes to the end of that piece, where the
      // packets not yet played begin.
      moved.fileOffset = start + (it == m_redubPositions.end() ? middle : it->second);
    }
    file.narrationIndex.emplace(time, moved);
  }
  NarrationLibrary* library = Library();
  return library && library->UpdateNarrationFile(file, m_playingName);
}

// ---------------------------------------------------------------------------
// Video

std::string NarrationPlayer::ChooseVideoPath(const std::string& name) {
  const std::string stem = SB::FileSystem::GetAbsolutePath(name, SB::Location::UserVideos).string();
  std::string path = stem + ".mp4";
  // The first free name wins: stem.mp4, then stem2.mp4, stem3.mp4 and so on, so an existing video
  // is not overwritten.
  for (int n = 2; SB::FileSystem::IsFile(path, SB::Location::WorkingDir); ++n)
    path = stem + std::to_string(n) + ".mp4";
  return path;
}

// Prepares a video capture of the playing narration and returns the path chosen for it. Nothing is
// recorded within this call: it hands over a receiver and raises the start flag, and the capture
// itself comes later.
std::string NarrationPlayer::RecordVideo() {
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  if (keyFrames) keyFrames->SetPlayKeyFrameSequence(false);
  // The name of a presentation's item comes from its file: one plain name.
  const std::string path = ChooseVideoPath(SB::SafeFileNameComponent(m_playingName));
  const glm::ivec2 size =
      KeyFrameManager::GetCaptureFrameSize(ConfigManager::GetStringVariable("videoCaptureMode"),
                                           ConfigManager::GetIntVariable("videoCaptureResolution"));
  // The receiver is given the path without its last four characters, the ".mp4" that
  // ChooseVideoPath put there.
  auto receiver = std::make_shared<KeyFrameCaptureReceiver>(
      path.substr(0, path.size() - 4), size, KeyFrameCaptureReceiver::kVideoSampleRate, 2147483647,
      m_core);
  if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr)
    capture->SetReciever(receiver);
  // Raised after the receiver is set, so a capture that starts on this flag finds its destination
  // in place.
  if (keyFrames) keyFrames->SetShouldStartCapture(true);
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->SetProgressBarCancelAction(0);
  return path;
}

// ---------------------------------------------------------------------------
// Conversion to format 5

bool NarrationPlayer::BeginConversionAudio(int formatVersion, const SB::FileHandle& track,
                                           const std::string& stem, const std::string& file,
                                           int format, const std::string& name) {
  // From format 2 on the voice is a track of its own. It only has to be put into the file that
  // FinishConversion reads back.
  if (formatVersion > 1) {
    if (NarrationEditWrite(track, file, SB::Location::UserMusic)) return true;
    Print(LOG_ERROR, "The audio of '%s' could not be written for its conversion", name.c_str());
    NARRATION_EDIT_AT();
    return false;
  }
  // Format 1 keeps its voice in the stream: it is recorded as the stream is
  // replayed. The voice records hold session voice, 12 kHz mono, so the
  // track is encoded at that rate whatever the microphone's is.
  m_conversionAudioRecorder = std::make_unique<AudioRecorder>();
  // The capture rate is a global shared with ordinary recordings, so it is changed just for
  // StartRecording and put back at once.
  const int rate = g_captureSampleRate;
  g_captureSampleRate = 12000;
  // The recorder gets the stem without an extension, while FinishConversion opens the full file
  // name. The format passed here and the extension in that name must therefore agree, as kWAV with
  // .wav and kMP3 with .mp3 do.
  m_conversionAudioRecorder->StartRecording(
      SB::FileSystem::GetAbsolutePath(stem, SB::Location::UserMusic).string(),
      static_cast<AudioRecorder::Format>(format));
  g_captureSampleRate = rate;
  return true;
}

// Starts the conversion of a library narration and returns; true means begun, not done. The work
// is a silent replay: ConversionStep goes through the old stream about a second at a time, and
// FinishConversion stores the result. Checks and audio come first, so a refusal leaves no
// conversion half set up.
bool NarrationPlayer::ConvertNarrationToNewFormat(const std::string& name) {
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  if (presentations && presentations->GetState() == PresentationManager::PM_PLAYING) {
    NarrationEditError("Unable to play scene because a narration is playing.");
    NARRATION_EDIT_AT();
    return false;
  }
  if (m_state == Recording || m_isConverting) {
    NarrationEditError("NarrationPlayer is in wrong state for playing.");
    NARRATION_EDIT_AT();
    return false;
  }
  bool read = false;
  NarrationFile file = ReadNarrationFile(name, &read);
  if (!read || !file.narration.recording.Valid() || file.narration.recording.GetSize() == 0) {
    NarrationEditError("Corrupted scene file.");
    NARRATION_EDIT_AT();
    return false;
  }
  if (file.header.formatVersion >= 5) {
    Print(LOG_WARNING, "Scene '%s' is already in new format.", name.c_str());
    return false;
  }
  // Playback must end before the members it uses are filled with the narration to be converted.
  if (m_state == Playing || m_state == Paused) StopPlaying();
  const std::string stem = SB::SafeFileNameComponent(name);
  // The audio goes into N.wav of the Music folder.
  if (!BeginConversionAudio(file.header.formatVersion, file.audioTrack, stem, stem + ".wav",
                            AudioRecorder::kWAV, name))
    return false;
  m_isConvertingItem = false;
  m_conversionAudioFile = stem + ".wav";
  // `file` is moved from here, so everything below reads m_openNarration.
  m_openNarration = std::move(file);
  m_stream = m_openNarration.narration.recording;
  m_stream.Seek(0);
  m_playingName = name;
  m_duration = GetTrueRecordingDuration(m_stream);
  m_convertedStream = SB::FileHandle(new SB::MemoryFileAppenable(), name);
  m_recordedIndex.clear();
  m_recordedThumbnails.clear();
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  // The replay has to build on an empty world. In a connected session the state is shared with the
  // other users, so it is left alone there.
  if (!connected && m_core && m_core->GetWorldState()) m_core->GetWorldState()->Reset();
  m_hasAppliedViewerPosition = false;
  m_lastViewerPosition = glm::vec3(0.0f);
  m_state = Playing;
  // The first step replays up to 0.1 s and each later one a second further: 1.1, 2.1 and so on.
  // Picture and index times follow this grid.
  m_elapsed = 0.1;
  m_isConverting = true;
  m_conversionSteps = 0;
  return true;
}

void NarrationPlayer::RefreshSharedDrawings() {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project) return;
  if (const std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager())
    drawings->ReceiveWorldStateDrawings();
}

// Tells ConversionStep to hold back while the scene is still loading. The step then returns before
// it counts or moves the time on, so the same second is tried again at the next call and the
// pictures show a loaded scene.
bool NarrationPlayer::ConversionWaits() const {
  if (!m_core) return false;
  const StateSync::WorldState* shared = m_core->GetWorldState();
  BaseProject* project = m_core->GetProject();
  // Meshes still loading into a moved project, as in playback.
  if (project && shared &&
      shared->GetRecordValue<glm::mat4>(StateSync::RecordOffset::ProjectTransformation) !=
          glm::mat4(1.0f)) {
    // Either of the two projects may be null, so each is tested before its meshes are asked for.
    for (VoxelProject* p : {BaseProject::ToVoxelProject(project), m_core->GetAttachedProject()})
      if (p && p->GetMeshSetPtr() && !p->GetMeshSetPtr()->GetPendingMeshNames().empty())
        return true;
  }
  // The project the narration opens is a library project not open yet.
  if (shared) {
    std::string opened;
    shared->GetSection(0, opened);
    const VolumeLibrary* volumes = m_core->GetVolumeLibrary();
    // An empty name and a lone line break both mean that no project was opened, so there is
    // nothing to wait for.
    if (!opened.empty() && opened != "\n" && volumes) {
      const VolumeLibrary::LibraryEntry entry = volumes->GetEntry(opened);
      // A name the library does not know, or a path that is not a project file, does not hold the
      // conversion back. Waiting for it could go on without end.
      if (!entry.path.empty() && ProjectIO::IsAProjectFile(entry.path)) {
        if (!project) return true;
        // Open but without its first brick: a thumbnail now would be empty.
        const VoxelProject* voxels = BaseProject::ToVoxelProject(project);
        const OctreeDriver* octree = voxels ? voxels->GetOctree() : nullptr;
        if (octree && octree->IsRootBrickPending()) return true;
      }
    }
  }
  return false;
}

// Replays the packets due by m_elapsed, copies them without the narrator's voice into the new
// stream, then takes an index entry or picture and moves the time on. An error ends the conversion
// with nothing stored; reaching the end of the old stream hands over to FinishConversion.
void NarrationPlayer::ConversionStep() {
  if (ConversionWaits()) return;
  ++m_conversionSteps;
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  StateSync::WorldState scratch;
  // Records can only be copied with a state to apply them to, so a local one stands in when there
  // is no core.
  StateSync::WorldState* target = shared ? shared : &scratch;
  try {
    NarrationStream::Packet packet;
    // Ends when the next packet is later than m_elapsed or none is left. Each packet lands in
    // m_packetBuffer, which `records` then reads without a copy.
    while (NarrationStream::NextDue(m_stream, m_elapsed, m_packetBuffer, packet)) {
      SB::FileHandle records(new SB::MemoryFileNoCopy(m_packetBuffer.data(), packet.length),
                             "packet");
      SB::FileHandle kept(new SB::MemoryFileAppenable(), "packet");
      bool hadVoice = false;
      while (records.Tell() < packet.length) {
        const size_t at = records.Tell();
        uint32_t id = 0;
        int32_t slot = -1;
        if (packet.length - at >= 8) {
          std::memcpy(&id, m_packetBuffer.data() + at, 4);
          std::memcpy(&slot, m_packetBuffer.data() + at + 4, 4);
        }
        if (id == IStateProcessor::UserAudioBuffer && slot == 0) {
          // The narrator's voice leaves the stream for the audio track; the
          // packet's other records stay.
          if (packet.length - at < 20)
            throw std::runtime_error("a voice record cut short at byte " + std::to_string(at));
          int32_t n = 0;
          std::memcpy(&n, m_packetBuffer.data() + at + 16, 4);
          // At least 20 bytes are known to remain here, so the subtraction cannot wrap. In a
          // packet of 100 bytes with the record at 40, a count of up to 40 fits.
          if (n < 0 || static_cast<size_t>(n) > packet.length - at - 20)
            throw std::runtime_error("a voice record past its packet at byte " +
                                     std::to_string(at));
          const int32_t chunk = std::min<int32_t>(n, kRedubBufferBytes);
          // There is a recorder for format 1 only. For later formats the voice is dropped from the
          // stream, since their track was already written to the file.
          if (m_conversionAudioRecorder && m_conversionAudioRecorder->GetRecordingState())
            m_conversionAudioRecorder->EncodeChunk(
                reinterpret_cast<const int16_t*>(m_packetBuffer.data() + at + 20), chunk);
          // Moves over all n bytes, even when the encoder took fewer, so that reading goes on at
          // the next record.
          records.Seek(at + 20 + static_cast<size_t>(n));
          hadVoice = true;
          continue;
        }
        // One call does three things: it appends the record to `kept`, applies it to the world
        // being replayed, and moves `records` past it.
        NarrationRewrite::CopyStatePacket(records, kept, at, target);
        // The world state keeps only the last node of each user: strokes
        // take every node as it is replayed, not just a frame's last.
        if (id == IStateProcessor::DrawingPoints) RefreshSharedDrawings();
      }
      // Skips a packet only if taking out the voice left it empty. One that was empty from the
      // start is kept, and its time with it.
      if (!(hadVoice && kept.GetSize() == 0)) {
        const int32_t length = static_cast<int32_t>(kept.GetSize());
        const bool ok =
            m_convertedStream.Write(reinterpret_cast<const char*>(&packet.time), 8) &&
            m_convertedStream.Write(reinterpret_cast<const char*>(&length), 4) &&
            (length == 0 || m_convertedStream.Write(kept.GetPointerConst(), kept.GetSize()));
        if (!ok) throw std::runtime_error("the converted stream could not be written");
      }
      target->SetIsNewState(true);
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration '%s' could not be converted: %s", m_playingName.c_str(),
          error.what());
    NARRATION_EDIT_AT();
    // The encoder is ended before its file is removed, as it may still hold that file open.
    if (m_conversionAudioRecorder) m_conversionAudioRecorder->FreeEncoder();
    m_conversionAudioRecorder.reset();
    RemoveTemporaryFile(m_conversionAudioFile);
    // The flags are cleared before StopPlaying, so it runs as for an ordinary playback. Whether
    // this was a presentation item is remembered first, because the presentation is told only
    // after the player has stopped.
    m_isConverting = false;
    m_conversionSteps = 0;
    const bool item = m_isConvertingItem;
    m_isConvertingItem = false;
    StopPlaying();
    if (item)
      if (PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr)
        presentations->FailConversion(error.what());
    return;
  }
  if (m_stream.Tell() >= m_stream.GetSize()) {
    FinishConversion();
    return;
  }
  // The viewer is placed on the first step and after that only when the recorded position has
  // changed.
  if (shared && (!m_hasAppliedViewerPosition ||
                 shared->GetRecordValue<glm::vec3>(
                     StateSync::RecordOffset::NarrationViewerPosition) != m_lastViewerPosition))
    ApplyViewerPosition();
  // Steps count from 1, so entries come at steps 3, 6 and 9, at 2.1, 5.1 and 8.1 s. The offset is
  // the current end of the new stream, where the next packet will begin, so the snapshot matches
  // the state after every packet before it.
  if (m_conversionSteps % 3 == 0)
    m_recordedIndex.insert_or_assign(m_elapsed, Snapshot(m_convertedStream.Tell()));
  if (CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr) {
    // The frame may arrive after m_elapsed has moved on, so the callback keeps this step's time by
    // value. It then switches the thumbnail capture off, and the next step asks for a new one.
    const double time = m_elapsed;
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::ivec2(kThumbnailWidth, kThumbnailHeight), false, [this, capture, time](Raster frame) {
          m_recordedThumbnails[time] = std::move(frame);
          capture->SetIsSeekThumbnailCapture(false);
        }));
    capture->SetIsSeekThumbnailCapture(true);
  }
  m_elapsed += 1.0;
}

void NarrationPlayer::FinishConversion() {
  // The encoder has to finish before the file is opened, or the track read back could lack its
  // end.
  if (m_conversionAudioRecorder && m_conversionAudioRecorder->GetRecordingState())
    m_conversionAudioRecorder->FreeEncoder();
  m_conversionAudioRecorder.reset();
  const std::string name = m_playingName;
  SB::FileHandle in = SB::FileSystem::OpenFile(m_conversionAudioFile, SB::IFile::FILE_READ,
                                               SB::Location::UserMusic);
  SB::FileHandle audio = NarrationEditCopy(in, "audio");
  in.Close();
  // A missing or unreadable audio file does not stop the conversion: the result gets a valid,
  // empty track.
  if (!audio.Valid()) audio = SB::FileHandle(new SB::MemoryFileAppenable(), "audio");
  m_convertedStream.Seek(0);
  PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  // The result goes back where the narration came from: an item to the presentation, anything else
  // to the library under the same name.
  if (m_isConvertingItem) {
    PresentationFile::Narration item;
    item.narrationName = name;
    item.narrationDurationSeconds = m_recordingDurationSeconds;
    item.narrationAudioTrack = audio;
    item.narrationIndex = m_recordedIndex;
    item.narrationFormatVersion = NarrationFile::kCurrentFormatVersion;
    item.seekThumbnails = m_recordedThumbnails;
    item.narrationRecording = m_convertedStream;
    item.narrationThumbnail = m_previewImage;
    if (presentations) presentations->UpdateCurrentNarration(item);
  } else {
    NarrationFile file;
    // Stamping the current version marks the narration as converted. The details that do not
    // depend on the format are taken over from the old record.
    file.header.formatVersion = NarrationFile::kCurrentFormatVersion;
    file.header.minBuildNumber = m_openNarration.header.minBuildNumber;
    file.preview = m_openNarration.preview;
    file.projectNames = m_openNarration.projectNames;
    file.supplementaryFilePaths = m_openNarration.supplementaryFilePaths;
    file.narration.narrationDurationSeconds = m_openNarration.narration.narrationDurationSeconds;
    file.audioTrack = audio;
    file.narration.recording = m_convertedStream;
    file.narrationIndex = m_recordedIndex;
    file.seekThumbnails = m_recordedThumbnails;
    NarrationLibrary* library = Library();
    if (!library || !library->UpdateNarrationFile(file, name))
      Print(LOG_ERROR, "The converted narration '%s' could not be stored; the old one stays",
            name.c_str());
  }
  RemoveTemporaryFile(m_conversionAudioFile);
  // Reached even when the library refused the record, so the player is always released. As on the
  // error path, the flags go before StopPlaying.
  m_isConverting = false;
  m_isConvertingItem = false;
  m_conversionSteps = 0;
  StopPlaying();
}

// Does for an item of a presentation what ConvertNarrationToNewFormat does for the library, with
// the same steps afterwards. It has no test for a playing presentation and none for an item
// already in the new format, so the caller decides when conversion is due. The audio goes through
// an .mp3 file here.
bool NarrationPlayer::ConvertPresentationNarrationToNewFormat(
    const PresentationFile::Narration& item) {
  if (m_state == Recording || m_isConverting) {
    NarrationEditError("NarrationPlayer is in wrong state for playing.");
    NARRATION_EDIT_AT();
    return false;
  }
  const SB::FileHandle& stream = item.narrationRecording;
  if (!stream.Valid() || stream.GetSize() == 0) {
    NarrationEditError("Corrupted scene file.");
    NARRATION_EDIT_AT();
    return false;
  }
  if (m_state == Playing || m_state == Paused) StopPlaying();
  const std::string stem = SB::SafeFileNameComponent(item.narrationName);
  m_conversionAudioFile = stem + ".mp3";
  if (!BeginConversionAudio(item.narrationFormatVersion, item.narrationAudioTrack, stem,
                            m_conversionAudioFile, AudioRecorder::kMP3, item.narrationName))
    return false;
  m_previewImage = item.narrationThumbnail;
  // The item is turned into a narration file so that the members used in playback are filled the
  // same way for both kinds of conversion.
  m_openNarration = NarrationFileWriter::GetAsNarrationFile(item);
  m_stream = item.narrationRecording;
  m_stream.Seek(0);
  m_playingName = item.narrationName;
  // Kept in a member, like the preview above, because FinishConversion builds the new item without
  // having the old one at hand.
  m_recordingDurationSeconds = item.narrationDurationSeconds;
  m_duration = GetTrueRecordingDuration(m_stream);
  // Measuring the duration may move the read position, and the replay has to begin at the first
  // packet.
  m_stream.Seek(0);
  m_convertedStream = SB::FileHandle(new SB::MemoryFileAppenable(), item.narrationName);
  m_recordedIndex.clear();
  m_recordedThumbnails.clear();
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  if (!connected && m_core && m_core->GetWorldState()) m_core->GetWorldState()->Reset();
  m_hasAppliedViewerPosition = false;
  m_lastViewerPosition = glm::vec3(0.0f);
  m_state = Playing;
  m_elapsed = 0.1;
  m_isConverting = true;
  // Sends the result, or the error, to the presentation and not to the library.
  m_isConvertingItem = true;
  m_conversionSteps = 0;
  return true;
}
