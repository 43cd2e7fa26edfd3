/*
 * Plays, seeks, re-dubs and records narrations, driven once per frame by Update. Playback reads
 * and checks a file, then lets a clock run and applies each packet that has become due to the
 * shared world state, or sends it through the client in a connected session. Recording goes the
 * other way: the client writes what is published into a memory stream while snapshots and
 * thumbnails are collected by time, and saving passes them to the library. m_state decides which
 * calls are accepted; the stream, the open record and the elapsed time belong to whichever
 * activity is running.
 */
#include "Narration/NarrationPlayer.h"

#include "Foundation/LearningModules/LearningModuleState.h"
#include "SBFramework/SBFileSystem/SBSafeFileName.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/Packet.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationStream.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DrawingTool/DrawingTool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

using StateSync::RecordOffset::HeadTransform;
using StateSync::RecordOffset::NarrationMenuState;
using StateSync::RecordOffset::NarrationState;
using StateSync::RecordOffset::NarrationViewerLookDirection;
using StateSync::RecordOffset::NarrationViewerPosition;
using StateSync::RecordOffset::ProjectTransformation;
using StateSync::RecordOffset::SpinData;

constexpr const char* kCorrupt = "Invalid or Corrupt Narration Scene File";

// A macro rather than a function, so that the file and line logged are those of the failing call
// and not of a helper.
#define LOG_AT() Print(LOG_ERROR, "%s(%d)", __FILE__, __LINE__)

// Names the temporary sound file in UserMusic. StartAudio writes it, and it is found again for
// deletion through m_playingName, so both sides have to build the name here.
std::string AudioFileName(const std::string& name) { return name + ".audio"; }

// The last file-name component, split at either separator, so a local path
// never goes into a cloud key.
std::string FileNameOf(const std::string& path) {
  // Both separators count on every platform: "a/b\c.vln" gives "c.vln". A path that ends in a
  // separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

NarrationPlayer::NarrationPlayer(Core* core) : m_core(core) {
  // Without a core there is no audio player, so code that uses m_audioPlayer has to test the
  // pointer first.
  if (core) m_audioPlayer = std::make_unique<AudioPlayer>(core);
}

NarrationPlayer::~NarrationPlayer() {
  if (m_state == Playing && m_audioPlayer && m_audioPlayer->GetIsOpen()) {
    m_audioPlayer->Close();
    SB::FileSystem::Delete(AudioFileName(m_playingName), SB::Location::UserMusic);
  }
}

NarrationLibrary* NarrationPlayer::Library() const {
  // A library set on the player itself goes before the core's, which lets narrations be read
  // without a core. The result can be null.
  if (m_library) return m_library;
  return m_core ? m_core->GetNarrationLibrary() : nullptr;
}

size_t NarrationPlayer::GetSerializedSize(const std::vector<std::string>& strings) {
  return NarrationFileWriter::GetSerializedSize(strings);
}

size_t NarrationPlayer::GetSerializedSize(const std::string& text) {
  return NarrationFileWriter::GetSerializedSize(text);
}

void NarrationPlayer::ResetAudioSource() {
  if (m_audioPlayer) m_audioPlayer->ResetAudioSource();
}

int NarrationPlayer::GetAudioSampleRate() const {
  // Falls back to 12000 while no sound is open, so callers need not ask first whether there is
  // one.
  return m_audioPlayer && m_audioPlayer->GetIsOpen() ? m_audioPlayer->GetSampleRate() : 12000;
}

int NarrationPlayer::GetNarrationFormatVersion() const {
  // Once playback stops the open record is a default one, and its version would describe no
  // narration; -1 tells callers that nothing is open.
  return m_state == Playing || m_state == Paused ? m_openNarration.header.formatVersion : -1;
}

// Takes one chunk of newly spoken sound and ignores it unless a re-dub is running. The size is in
// bytes while the samples have 16 bits, so 640 bytes are 320 samples.
void NarrationPlayer::UpdateAudioBuffer(const int16_t* samples, int byteCount, double time) {
  if (!m_redubbing || !samples || byteCount <= 0) return;
  // The fixed buffer takes at most kRedubBufferBytes. A shorter chunk is padded with zeros, or the
  // tail of the chunk before would sound behind it.
  const size_t copied = std::min<size_t>(static_cast<size_t>(byteCount), kRedubBufferBytes);
  std::memcpy(m_redubAudioBuffer.data(), samples, copied);
  if (copied < kRedubBufferBytes)
    std::memset(m_redubAudioBuffer.data() + copied, 0, kRedubBufferBytes - copied);
  // The time stamp tells new sound from repeated sound: a chunk with the same time replaces the
  // bytes but does not raise the flag again.
  if (time != m_lastRedubBufferTime) {
    m_lastRedubBufferTime = time;
    m_hasNewRedubBuffer = true;
  }
  RedubChunk chunk;
  chunk.time = time;
  // The kept chunk holds whole samples and is not limited by the fixed buffer's size; an odd last
  // byte is dropped, so 5 bytes give 2 samples.
  chunk.samples.assign(samples, samples + byteCount / 2);
  m_redubbed.push_back(std::move(chunk));
}

void NarrationPlayer::ShowCorrupt() const {
  // On the HUD only: the caller has logged what is damaged, in one line.
  if (m_core && m_core->GetHUD()) m_core->GetHUD()->ShowWarning(kCorrupt, 5000);
}

// ---------------------------------------------------------------------------
// Reading

NarrationFile NarrationPlayer::ReadNarrationFile(const std::string& name, bool* read) {
  // Success and failure both return a record, a default one on failure, so this flag is what tells
  // them apart. It is cleared first so that each early return reports failure.
  if (read) *read = false;
  NarrationLibrary* library = Library();
  const std::string fileName = name + ".vln";
  if (!library || !library->HasFile(fileName)) {
    Print(LOG_ERROR, "Narration Library does not contain file '%s'", fileName.c_str());
    LOG_AT();
    return NarrationFile();
  }
  const std::string path = library->GetPathFromFilename(fileName).string();
  SB::FileHandle in =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::ProgramData);
  if (!in.Valid()) {
    Print(LOG_ERROR, "Failed to open selected vln file");
    LOG_AT();
    return NarrationFile();
  }
  // The record is filled as a local of this block. If reading or checking throws, the half-filled
  // record is dropped and the caller gets a default one.
  try {
    NarrationFile file;
    SB::StreamReader reader(in);
    Serialize(reader, file);
    // The packets are checked whole before any of them is used: a narration
    // that cannot be replayed to its end is not replayed at all.
    std::vector<uint64_t> offsets;
    // The index offsets go into the check as well, because Seek later jumps straight to them.
    for (const auto& [time, entry] : file.narrationIndex) offsets.push_back(entry.fileOffset);
    NarrationStream::Validate(file.narration.recording, offsets);
    // Puts the recording back at its first packet, wherever the check left the position.
    file.narration.recording.Seek(0);
    if (read) *read = true;
    return file;
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration file '%s' cannot be read: %s", path.c_str(), error.what());
    ShowCorrupt();
    return NarrationFile();
  }
}

// Takes the time of the last packet, with its fraction, and not the whole seconds stored in the
// record. The result is -1 when the stream is invalid or its last time cannot be found.
float NarrationPlayer::GetTrueRecordingDuration(const SB::FileHandle& stream) {
  if (!stream.Valid()) {
    Print(LOG_ERROR, "Invalid narration file");
    LOG_AT();
    return -1.0f;
  }
  double last = 0.0;
  if (!NarrationStream::LastTime(stream, last)) return -1.0f;
  return static_cast<float>(last);
}

float NarrationPlayer::GetTrueRecordingDuration(const std::string& name) {
  // The narration being played answers from the duration measured at its start; for another name
  // the whole file is read and checked.
  if (!m_playingName.empty() && name == m_playingName) return m_duration;
  bool read = false;
  const NarrationFile file = ReadNarrationFile(name, &read);
  return read ? GetTrueRecordingDuration(file.narration.recording) : -1.0f;
}

// This and the two queries below read and check the entire file for a single field. When that
// fails they return the default record's value, so the caller sees no error, only the log does.
int NarrationPlayer::GetRecordingDurationInt(const std::string& name) {
  return ReadNarrationFile(name).narration.narrationDurationSeconds;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredProjects(const std::string& name) {
  return ReadNarrationFile(name).projectNames;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredSupplementalFiles(
    const std::string& name) {
  return ReadNarrationFile(name).supplementaryFilePaths;
}

std::vector<std::string> NarrationPlayer::GetRecordingNames() const {
  std::vector<std::string> names;
  if (NarrationLibrary* library = Library())
    for (const boost::filesystem::path& file : library->GetFiles())
      names.push_back(file.stem().string());
  return names;
}

// ---------------------------------------------------------------------------
// Playback

bool NarrationPlayer::StartAudio(const std::string& name) {
  // The audio player opens files by path, so the track held in memory is first written to
  // UserMusic. False at any step only means that the narration plays without sound; both callers
  // log a warning and go on.
  SB::FileHandle& track = m_openNarration.audioTrack;
  if (!m_audioPlayer || !track.Valid() || track.GetSize() == 0) return false;
  const std::string file = AudioFileName(name);
  SB::FileHandle out =
      SB::FileSystem::OpenFile(file, SB::IFile::FILE_WRITE, SB::Location::UserMusic);
  // The order of the tests matters: an invalid output handle or a track without a memory pointer
  // ends the chain before Write is reached.
  const bool written =
      out.Valid() && track.GetPointerConst() && out.Write(track.GetPointerConst(), track.GetSize());
  // Closed before the file is deleted or opened by path, so that its bytes are out and this handle
  // no longer holds it.
  out.Close();
  if (!written) {
    Print(LOG_ERROR, "The narration's sound could not be written to '%s'", file.c_str());
    SB::FileSystem::Delete(file, SB::Location::UserMusic);
    return false;
  }
  const std::string path = SB::FileSystem::GetAbsolutePath(file, SB::Location::UserMusic).string();
  if (m_audioPlayer->GetIsOpen()) m_audioPlayer->Close();
  if (!m_audioPlayer->Open(path.c_str())) return false;
  m_audioPlayer->Play();
  return true;
}

void NarrationPlayer::StopAudio() {
  // Deletes the file by m_playingName, so it has to run before that name changes: Play and
  // PlayPresentation call it ahead of the new name, StopPlaying ahead of clearing it.
  if (m_audioPlayer && m_audioPlayer->GetIsOpen()) {
    m_audioPlayer->Close();
    SB::FileSystem::Delete(AudioFileName(m_playingName), SB::Location::UserMusic);
  }
}

bool NarrationPlayer::Play(const std::string& name) {
  // Refused while recording, because m_stream is then the stream the client is writing to and
  // playback would replace it.
  if (m_state == Recording) {
    Print(LOG_ERROR, "NarrationPlayer is in wrong state for playing.");
    LOG_AT();
    return false;
  }
  // Read first: a narration that cannot be played leaves the one playing
  // (if any) as it was.
  bool read = false;
  NarrationFile file = ReadNarrationFile(name, &read);
  // A second handle to the same recording, taken before the record is moved into m_openNarration
  // below.
  SB::FileHandle stream = file.narration.recording;
  // A file that is there but damaged was reported as it was read.
  if (!read && Library() && Library()->HasFile(name + ".vln")) return false;
  // What gets here is a name the library does not hold, a missing library, or a sound file without
  // a single packet in its recording.
  if (!read || !stream.Valid() || stream.GetSize() == 0) {
    Print(LOG_ERROR, "Recording named '%s' not found. Not playing.", name.c_str());
    LOG_AT();
    return false;
  }
  // A narration played on its own ends a presentation that plays.
  if (PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr)
    if (presentations->GetState() == PresentationManager::PM_PLAYING) presentations->ClearState();
  if (m_state == Playing || m_state == Paused) StopAudio();
  m_openNarration = std::move(file);
  m_stream = stream;
  m_stream.Seek(0);
  if (!StartAudio(name)) {
    Print(LOG_WARNING, "Audio recording for narration named '%s' not found. Now playing silently.",
          name.c_str());
  }
  m_playingName = name;
  m_duration = GetTrueRecordingDuration(m_stream);
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) menus->SetIsMenuOpen(false, true);
  ReloadProjectDrawings();
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client) client->SetIsNarrationPlaying(true);
  m_elapsed = 0.0f;
  // Every narration played by name starts at normal speed, whatever the one before was set to.
  SetNextTimeMultiplier(1.0f);
  m_state = Playing;
  // Update compares this published number with m_state while connected, so the values sent in this
  // file have to match its states: 0 goes with Idle, 2 with Playing and 3 with Paused.
  if (client) client->UpdateNarrationState(2);
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  // Played alone, the narration starts on an empty state, so nothing of the earlier scene shows
  // through. In a connected session the state is shared with others and is left as it is.
  if (!connected && m_core && m_core->GetWorldState()) m_core->GetWorldState()->Reset();
  // Comes after ReloadProjectDrawings: first the project's stored strokes are loaded, then the
  // narrator's strokes are set over them.
  StartDrawings();
  // The cleared flag makes Update place the viewer once even when the recorded position equals the
  // zero stored below.
  m_hasAppliedViewerPosition = false;
  m_lastViewerPosition = glm::vec3(0.0f);
  if (menus) menus->ReloadViewerPodium();
  if (m_playCallback) m_playCallback();
  return true;
}

// Plays an item that the presentation already holds in memory. Unlike Play it stops a running
// learning module, fades to black first and loads subtitles.
bool NarrationPlayer::PlayPresentation(const PresentationFile::Narration& item) {
  // While recording this only logs its refusal; the item starts anyway.
  if (m_state == Recording || m_state == Playing) StopPlaying();
  if (LearningModuleState* modules = m_core ? m_core->GetLearningModuleState() : nullptr)
    if (modules->IsRunning()) modules->Stop();
  const SB::FileHandle& stream = item.narrationRecording;
  // Tested after the stops above, so an empty item, unlike an unplayable name in Play, does not
  // leave the narration that was playing running.
  if (!stream.Valid() || stream.GetSize() == 0) {
    Print(LOG_ERROR, "Recording named '%s' not found. Not playing.", item.narrationName.c_str());
    LOG_AT();
    return false;
  }
  // A paused narration was not stopped above. Its sound is closed here, while m_playingName still
  // names the file; its other fields are overwritten below.
  if (m_state == Paused) StopAudio();
  m_openNarration = NarrationFileWriter::GetAsNarrationFile(item);
  // The name comes from the presentation file: the temporary sound file
  // takes it as one plain file name.
  const std::string name = SB::SafeFileNameComponent(item.narrationName);
  if (m_openNarration.audioTrack.Valid()) m_openNarration.audioTrack.Seek(0);
  // The version is tested first, so an item of format 1 never reaches StartAudio, even when it has
  // a track.
  if (!(item.narrationFormatVersion > 1 && StartAudio(name)))
    Print(LOG_WARNING,
          "Audio recording for narration named '%s' not found. Now playing silently or with old "
          "audio.",
          item.narrationName.c_str());
  m_stream = item.narrationRecording;
  m_stream.Seek(0);
  m_playingName = name;
  m_duration = GetTrueRecordingDuration(m_stream);
  m_stream.Seek(0);
  // Each item starts behind a fade to black (see Update).
  m_fadeOutTimer = 2.0f;
  // Clears what an earlier item may have left. Update starts the fade-in itself when the fade-out
  // has reached zero.
  m_fadeInTimer = 0.0f;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (menus) menus->SetIsMenuOpen(false, true);
  ReloadProjectDrawings();
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client) client->SetIsNarrationPlaying(true);
  m_elapsed = 0.0f;
  m_state = Playing;
  if (client) client->UpdateNarrationState(2);
  LoadSubtitles();
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  if (!connected && m_core && m_core->GetWorldState()) m_core->GetWorldState()->Reset();
  StartDrawings();
  m_hasAppliedViewerPosition = false;
  m_lastViewerPosition = glm::vec3(0.0f);
  return true;
}

// Uses playback to set up a scene: the packets due at the start are applied, then
// ApplyViewerPosition sees the flag, takes the recorded head pose and stops the narration again.
bool NarrationPlayer::RestoreState(const std::string& name) {
  m_restoring = true;
  return Play(name);
}

// Update moves the clock only while Playing, so pausing holds m_elapsed still. The stream stays
// open at its position, and ResumePlaying goes on from there.
bool NarrationPlayer::PausePlaying() {
  if (m_state != Playing) {
    Print(LOG_ERROR, "Must be playing to pause. Not pausing.");
    LOG_AT();
    return false;
  }
  if (m_audioPlayer && m_audioPlayer->GetIsPlaying()) m_audioPlayer->Pause();
  m_state = Paused;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateNarrationState(3);
  return true;
}

bool NarrationPlayer::ResumePlaying() {
  if (m_state != Paused) {
    Print(LOG_ERROR, "Must be paused to resume. Not resuming.");
    LOG_AT();
    return false;
  }
  // Sound that could not be started is not open, so a silent narration resumes silently.
  if (m_audioPlayer && m_audioPlayer->GetIsOpen() && !m_audioPlayer->GetIsPlaying())
    m_audioPlayer->Play();
  m_state = Playing;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateNarrationState(2);
  return true;
}

// The one way out of playback, used for a stop by the user, the end of the stream, a seek past the
// end, a damaged packet and a finished restore. The menu state is set back to 0 even when the call
// is then refused.
bool NarrationPlayer::StopPlaying() {
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (menus) menus->UpdateNarrationMenuState(0);
  if (client) client->UpdateNarrationMenuState(0);
  if (m_state != Playing && m_state != Paused) {
    Print(LOG_ERROR, "NarrationPlayer is in wrong state to stop playing.");
    LOG_AT();
    return false;
  }
  // Comes first, while the name, the open record and the stream are still there; all three are
  // cleared below.
  if (m_redubbing) StoreRedub();
  m_redubbing = false;
  StopAudio();
  // A stop in the middle of a fade leaves no black screen behind.
  if (m_fadeOutTimer > 0.0f || m_fadeInTimer > 0.0f) SetFade(0.0f);
  m_fadeOutTimer = m_fadeInTimer = 0.0f;
  m_playingName.clear();
  m_openNarration = NarrationFile();
  m_duration = 0.0f;
  m_elapsed = 0.0f;
  m_stream = SB::FileHandle();
  m_hasAppliedViewerPosition = false;
  m_isThirdPerson = false;
  m_state = Idle;
  if (client) {
    client->UpdateNarrationState(0);
    client->SetIsNarrationPlaying(false);
    // Recording publishes the narrator's avatar; the empty URL and version 0 take its place once
    // the narration is over.
    client->UpdateUserAvatarInfo(std::string(), 0, true);
  }
  SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr;
  if (!m_restoring && files) {
    // Between a presentation's items the slide stays for the next one.
    const PresentationManager* presentations = m_core->GetPresentationManager();
    if (!(presentations && presentations->GetState() == PresentationManager::PM_PLAYING))
      files->SetSlideIndex(-1, true);
  }
  if (m_restoring && m_core && m_core->GetWorldState()) {
    // The restore is over once the projects of the state are the open ones
    // ("\n" and a missing project are both "none").
    const StateSync::WorldState* shared = m_core->GetWorldState();
    if (files) {
      const std::string& image = shared->GetSupplementalImageName();
      files->SetDisplayImage(image.empty() ? std::string() : "supplemental/" + image);
    }
    // PublishCurrentState sends "\n" when no project is open, so that name has to compare equal to
    // the empty name used here for a missing project.
    auto sharedName = [&](size_t section) {
      std::string name;
      shared->GetSection(section, name);
      return name == "\n" ? std::string() : name;
    };
    const BaseProject* main = m_core->GetProject();
    const BaseProject* attached = m_core->GetAttachedProject();
    const std::string mainName = main ? main->GetProjectName() : std::string();
    const std::string attachedName = attached ? attached->GetProjectName() : std::string();
    // As long as either name differs the flag stays set, and a later stop makes the comparison
    // again.
    if (sharedName(0) == mainName && sharedName(1) == attachedName) m_restoring = false;
  }
  if (m_core && m_core->GetVirtualDisplay())
    m_core->GetVirtualDisplay()->ResetPosition(false, true);
  // Called after all fields are reset and the state is Idle, so a narration started from the
  // callback is not undone by the rest of this method.
  if (m_stopCallback) m_stopCallback();
  return true;
}

// A share from 0 to 1 counted in bytes read, not in seconds: 250 of 1000 bytes give 0.25, and a
// stretch with many packets moves it faster. The size test avoids a division by zero.
float NarrationPlayer::GetPlaybackPercentage() const {
  if (!m_stream.Valid() || m_stream.GetSize() == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(m_stream.Tell()) /
                            static_cast<double>(m_stream.GetSize()));
}

bool NarrationPlayer::ApplyDuePackets() {
  // Applies everything due by m_elapsed from the stream's position on. Plain playback takes the
  // short way; a re-dub or a connected session goes packet by packet through m_packetBuffer. False
  // means there is no stream or a packet was damaged, and after damage the player has been
  // stopped.
  if (!m_stream.Valid()) return false;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  const bool forward = client && client->GetState() == MultiplayerClient::Connected;
  // The shared state keeps only each user's last drawing node, and a call
  // may apply seconds of them (a seek replays up to 3 s): the drawing takes
  // every node as it is applied.
  const std::function<void()> drawNode = [this] { RefreshSharedDrawings(); };
  try {
    if (!m_redubbing && !forward && shared) {
      // Plain playback and seeking: the bodies apply where they lie.
      NarrationStream::ApplyDue(m_stream, static_cast<double>(m_elapsed), shared, drawNode);
      return true;
    }
    NarrationStream::Packet packet;
    while (NarrationStream::NextDue(m_stream, static_cast<double>(m_elapsed), m_packetBuffer,
                                    packet)) {
      if (m_redubbing) {
        // The handle wraps m_packetBuffer without a copy, so it is good only until the next round
        // fills the buffer again.
        SB::FileHandle body(new SB::MemoryFileNoCopy(m_packetBuffer.data(), packet.length),
                            "packet");
        // The stream already stands behind the packet, so its start is found by going back over
        // the body and 12 more bytes: a body of 100 bytes ending at 512 belongs to a packet
        // starting at 400. The new position is read before RedubAudioBuffer is called, so old
        // start and new start stay paired.
        m_redubPositions[m_stream.Tell() - 12 - packet.length] = m_redubStream.Tell();
        RedubAudioBuffer(body, m_redubStream, packet.time, static_cast<int>(packet.length));
      }
      if (forward) {
        const size_t n = packet.length;
        if (n + Network::kPrefixSize > Network::kSendBufferSize) {
          // Too long for one datagram: the client's fragments carry it.
          SB::FileHandle body(new SB::MemoryFileNoCopy(m_packetBuffer.data(), n), "packet");
          client->CheckUpdatePacketSize(Network::kSendBufferSize + 1);
          client->WritePendingPacketFragments(body, true);
        } else if (n > 0) {
          // An empty body is not sent at all. The buffer has the full send size, but only the
          // prefix and the n body bytes go into the datagram.
          std::vector<uint8_t> buffer(Network::kSendBufferSize, 0);
          Network::UDPPacketHeader header;
          header.type = static_cast<uint8_t>(Network::PacketType::StateUpdate);
          header.groupSize = 0;
          SB::FileHandle out = Network::ConstructPacketBody(buffer, header);
          // Only the type is set in a forwarded header.
          std::memset(buffer.data() + 4, 0, Network::kHeaderSize);
          // The header begins at byte 4 of the buffer and the type lies 12 bytes into it, so this
          // is byte 16. It has to follow the clearing above, which would wipe it.
          buffer[4 + 12] = header.type;
          out.Write(m_packetBuffer.data(), n);
          Network::Packet datagram(buffer.data(), Network::kPrefixSize + n);
          client->PushUpdatePacket(datagram);
        }
      } else if (shared) {
        NarrationStream::ApplyBody(shared, m_packetBuffer.data(), packet.length, drawNode);
      }
    }
  } catch (const std::exception& error) {
    // Read whole and checked when opened, so only a stream changed since can
    // get here; nothing more of it is applied.
    Print(LOG_ERROR, "The narration '%s' stops at a damaged packet: %s", m_playingName.c_str(),
          error.what());
    ShowCorrupt();
    // Has to come before StopPlaying, which calls StoreRedub for as long as this flag is set.
    m_redubbing = false;  // nothing of a damaged narration is stored
    if (m_state == Playing || m_state == Paused) StopPlaying();
    return false;
  }
  return true;
}

// Moves the viewer to where the narrator stood. World and camera are moved only outside a
// connected session, while the bookkeeping at the end runs in both cases so that Update does not
// call again for the same position.
void NarrationPlayer::ApplyViewerPosition() {
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (!shared) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  SB::Camera* camera = m_core->GetCamera();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  const glm::mat4 head = shared->GetRecordValue<glm::mat4>(HeadTransform);
  glm::vec3 p = shared->GetRecordValue<glm::vec3>(NarrationViewerPosition);
  glm::vec3 d = shared->GetRecordValue<glm::vec3>(NarrationViewerLookDirection);
  // A zero direction counts as none recorded. In a session the camera's own direction stands in;
  // outside one the zero is kept, and both branches below then leave the view turned as it is.
  if (d == glm::vec3(0.0f) && connected && camera) d = camera->GetDirection();
  // A restore goes back to the head pose instead: column 3 of the matrix is its position, and
  // column 2 negated is the direction it faces.
  if (m_restoring) {
    p = glm::vec3(head[3]);
    d = -glm::vec3(head[2]);
  }
  if (!connected && world && camera) {
    VRSelector* selector = m_core->GetVRSelector();
    // Only the horizontal part is compared, as z is the vertical axis. With a virtual display the
    // view is turned about that axis and the recorded up or down tilt is dropped.
    const glm::vec2 h2(d.x, d.y);
    if (selector && selector->ShouldUseVirtualDisplay()) {
      const glm::mat4 pose = world->GetWorldMatrix();
      const glm::vec2 f2(-pose[2].x, -pose[2].y);
      if (glm::length(h2) > 0.0f && glm::length(f2) > 0.0f) {
        const glm::vec2 h = glm::normalize(h2);
        const glm::vec2 f = glm::normalize(f2);
        // The arcsine of the 2D cross product gives the signed angle from f to h, but only within
        // 90 degrees either way; the next line mirrors it when the two point apart. For f = (1, 0)
        // and h = (-0.6, 0.8) it gives 0.927, the dot product is -0.6, and the angle becomes
        // 2.214. The clamp keeps rounding just above 1 from yielding not-a-number.
        float yaw = std::asin(std::clamp(f.x * h.y - f.y * h.x, -1.0f, 1.0f));
        if (f.x * h.x + f.y * h.y < 0.0f) yaw = static_cast<float>(M_PI) - yaw;
        world->SetRotation(yaw);
      }
      // Shifts the offset by the gap between anchor and target, so the anchor lands on p: anchor
      // 1, offset 0.5 and target 3 give 2.5 along an axis. It follows the rotation because the
      // anchor is read after turning.
      world->SetOffset(p - world->GetTransformedAnchor() + world->GetOffset());
      const glm::mat4 matrix = world->GetWorldMatrix();
      // Read back only after rotation and offset are both set, so that the camera agrees with the
      // world transform.
      camera->SetPosition(world->GetTransformedAnchor());
      camera->SetUp(glm::vec3(matrix[1]));
      camera->SetDirection(-glm::vec3(matrix[2]));
    } else {
      world->SetRotation(0.0f);
      if (d != glm::vec3(0.0f)) camera->SetDirection(d);
      world->SetOffset(p);
      camera->SetPosition(world->GetTransformedAnchor());
    }
    camera->UpdateView();
  }
  if (m_core->GetVirtualDisplay()) m_core->GetVirtualDisplay()->ResetPosition(false, true);
  m_hasAppliedViewerPosition = true;
  // Stores the recorded value and not p, which a restore has replaced by the head's position.
  // Update compares against the record and would otherwise see a change in each frame.
  m_lastViewerPosition = shared->GetRecordValue<glm::vec3>(NarrationViewerPosition);
  // Head and viewer more than 0.05 apart mean that the scene was watched from outside the
  // narrator's head, as happens when the studio camera is on while recording.
  m_isThirdPerson = glm::length(glm::vec3(head[3]) - m_lastViewerPosition) > 0.05f;
  if (m_restoring) {
    if (DroneCamera* drone = m_core->GetDroneCamera()) {
      if (m_isThirdPerson) drone->SetDronePosition(m_lastViewerPosition);
      // Switched to match in both directions, so a first-person restore also turns off a studio
      // camera that was on.
      drone->SetIsDroneEnabled(m_isThirdPerson);
    }
    // One placement is all a restore needs. The stop leaves the state at Idle, which Update tests
    // for right after this call.
    StopPlaying();
  }
}

// One frame, in a fixed order: pending work, countdown, the session's state, playback, recording,
// spin, menus and callback. A conversion step and a running fade-out return early, so neither
// reaches the recording, the spin or the playing callback.
void NarrationPlayer::Update(float dt) {
  if (m_interfaceHideFrames > 0) --m_interfaceHideFrames;
  if (!m_pendingRemovals.empty()) RemovePendingTemporaryFiles();
  if (m_isConverting && m_state == Playing) {
    ConversionStep();
    return;
  }
  CountdownStep(dt);
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  if (client) {
    const int c = client->GetState();
    if (c != m_lastClientState) {
      m_areMenusDirty = {true, true};
      m_lastClientState = c;
    }
    if (c == MultiplayerClient::Connected && shared) {
      // While connected, the shared record overrules m_state, so a state set through the session
      // reaches this player too. The menus are marked for rebuilding because what they show
      // depends on it.
      const int state = shared->GetRecordValue<uint8_t>(NarrationState);
      if (state != m_state) {
        m_areMenusDirty = {true, true};
        m_state = state;
        if (state == Idle && menus) menus->UpdateNarrationMenuState(0);
      }
    }
  }
  if ((m_state == Playing || m_state == Paused) && m_stream.Valid()) {
    // The end is a matter of bytes, not of the clock. Tested at the top of the frame, it lets the
    // packets applied in the previous frame be shown once before the narration stops.
    if (m_stream.Tell() >= m_stream.GetSize()) {
      // A video of the narration ends with it; a presentation's video runs
      // on to its last item, which the presentation player ends.
      KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
      CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
      const PresentationManager* presentations =
          m_core ? m_core->GetPresentationManager() : nullptr;
      const bool presenting =
          presentations && presentations->GetState() != PresentationManager::PM_IDLE;
      if (keyFrames && keyFrames->GetIsCapturing() && !presenting && capture &&
          capture->GetCaptureReceiver()) {
        capture->GetCaptureReceiver()->SetEndTime(0);
        if (SupplementalFileManager* files = m_core->GetSupplementalFileManager())
          files->SetDisplayImage(std::string());
      }
      StopPlaying();
    } else {
      if (m_state == Playing) {
        // A long frame (a load, a stall) is not played through.
        if (dt > 0.5f) dt = 0.0f;
        // Meshes still loading into a moved project: the narration waits.
        BaseProject* project = m_core ? m_core->GetProject() : nullptr;
        if (project && m_elapsed > 0.5f && shared &&
            shared->GetRecordValue<glm::mat4>(ProjectTransformation) != glm::mat4(1.0f)) {
          bool pending = false;
          // Both open projects count, and one mesh still loading in either is enough to hold the
          // clock.
          for (VoxelProject* p :
               {BaseProject::ToVoxelProject(project), m_core->GetAttachedProject()})
            if (p && p->GetMeshSetPtr() && !p->GetMeshSetPtr()->GetPendingMeshNames().empty())
              pending = true;
          // Zeroing the step instead of returning holds the clock still while packets, sound and
          // viewer position are handled as usual.
          if (pending) dt = 0.0f;
        }
        // The fades of a presentation's item; a video gets none.
        KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
        const bool capturing = keyFrames && keyFrames->GetIsCapturing();
        if (capturing) m_fadeOutTimer = m_fadeInTimer = 0.0f;
        if (m_fadeOutTimer > 0.0f) {
          m_fadeOutTimer = std::max(m_fadeOutTimer - dt, 0.0f);
          // The timer runs from 2 down to 0. The picture darkens during the first second and stays
          // black for the other: with 1.5 left the opacity is 0.5, with 0.5 left it is capped at
          // 1.
          SetFade(std::min(2.0f - m_fadeOutTimer, 1.0f));
          // The maximum above lands on exactly 0, so the equality holds, and in one frame only,
          // since the block is not entered again with the timer at 0.
          if (m_fadeOutTimer == 0.0f) {
            // Behind the black the projects the narration does not start on
            // are closed; it opens its own.
            PresentationManager* presentations =
                m_core ? m_core->GetPresentationManager() : nullptr;
            if (presentations && presentations->WillNarrationChangeProjects())
              m_core->CloseProjects();
            m_fadeInTimer = 2.0f;
          }
          return;  // the clock stands still while the item fades out
        }
        if (m_fadeInTimer > 0.0f) {
          m_fadeInTimer = std::max(m_fadeInTimer - dt, 0.0f);
          // The screen stays black for the first second although the clock already runs, so the
          // item's opening packets are applied unseen. After that the opacity equals the time
          // left: 0.25 at 0.25 seconds.
          SetFade(m_fadeInTimer >= 1.0f ? 1.0f : m_fadeInTimer);
        }
        // The clock counts narration time: a frame of 0.02 seconds at speed 1.5 adds 0.03.
        m_elapsed += dt * m_timeMultiplier;
      }
      UpdateSubtitles();
      if (ApplyDuePackets()) {
        if (m_audioPlayer && m_audioPlayer->GetIsOpen()) m_audioPlayer->Update(dt);
        // The raised speed lasts until its packets have been applied once; then the multiplier
        // goes back to normal.
        if (m_fastForwardPressed) {
          m_timeMultiplier = 1.0f;
          m_fastForwardPressed = false;
        }
        // The viewer is placed once at the start and after that only when the recorded position
        // changes, so in between users keep their own place and view.
        if (shared && (m_state == Playing || m_state == Paused) &&
            (!m_hasAppliedViewerPosition ||
             shared->GetRecordValue<glm::vec3>(NarrationViewerPosition) != m_lastViewerPosition)) {
          ApplyViewerPosition();
          // A restore has just ended inside the call above. A pass of zero length runs the frame's
          // steps once more in the new state, without moving a clock.
          if (m_state == Idle) Update(0.0f);
        }
      }
    }
  }
  if (m_state == Recording) RecordingStep(dt);
  if (shared && shared->GetRecordValue<bool>(SpinData)) {
    // A recorded spin turns the shared project about its own vertical axis.
    glm::mat4 m = shared->GetRecordValue<glm::mat4>(ProjectTransformation);
    // The translation is taken out before the turn and put back after it; otherwise the project
    // would circle the world's origin instead of turning in place. The angle is in radians: a
    // frame of 0.02 seconds turns it by -0.01.
    const glm::vec3 position(m[3]);
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m = glm::translate(glm::mat4(1.0f), position) *
        glm::rotate(glm::mat4(1.0f), -0.5f * dt, glm::vec3(0.0f, 0.0f, 1.0f)) * m;
    shared->SetRecordValue(ProjectTransformation, m);
  }
  // Hands the menus the page the narrator had open at this point of the recording.
  if ((m_state == Playing || m_state == Paused) && menus && shared)
    menus->UpdateNarrationMenuState(shared->GetRecordValue<uint16_t>(NarrationMenuState));
  if (m_playingCallback) m_playingCallback();
}

// ---------------------------------------------------------------------------
// Seeking

bool NarrationPlayer::Seek(double seconds) {
  if (m_state != Playing && m_state != Paused) {
    Print(LOG_ERROR, "Narration is not in correct state for seeking.");
    LOG_AT();
    return false;
  }
  if (m_redubbing) {
    // The re-dubbed packets follow the stream in order; a jump would leave a
    // gap or a repeat in what is stored.
    Print(LOG_ERROR, "A narration cannot seek while its audio is re-dubbed.");
    LOG_AT();
    return false;
  }
  double t = seconds >= 0.0 ? seconds : 0.0;  // negative and not-a-number
  // A time at or past the last packet ends the narration and counts as a successful seek. This
  // comes before the version test because stopping needs no index.
  if (t >= static_cast<double>(m_duration)) {
    StopPlaying();
    Print(LOG_INFO, "Seeking to end of narration. Stopping narration.");
    return true;
  }
  const int version = m_openNarration.header.formatVersion;
  if (version < 3) {
    Print(LOG_ERROR, "Narration file with version %d does not support seeking.", version);
    LOG_AT();
    return false;
  }
  const auto& index = m_openNarration.narrationIndex;
  // Finds the first entry after t, and the step back then gives the last one at or before it: with
  // keys 0, 10 and 20, both 10 and 19.9 use the entry at 10. With no entry that early the replay
  // starts at byte 0.
  auto it = index.upper_bound(t);
  StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (it != index.begin()) {
    --it;
    // A copy of its own: the replay below must not change the snapshot.
    if (shared) {
      it->second.state.DeepCopy(*shared);
      // Snapshot stores this flag as false; after a jump the shared state has to be marked as new.
      shared->SetIsNewState(true);
    }
    RestoreDrawings(&it->second.drawingNodes);
    // The stored offset is where the stream stood when the snapshot was taken, so reading goes on
    // with the packets recorded after it.
    m_stream.Seek(static_cast<size_t>(it->second.fileOffset));
  } else {
    // Replayed from the start over the current state, without strokes.
    RestoreDrawings(nullptr);
    m_stream.Seek(0);
  }
  // Set before ApplyDuePackets, which goes by this clock: in one call it replays everything
  // between the snapshot and t.
  m_elapsed = static_cast<float>(t);
  ApplyDuePackets();
  if (m_audioPlayer && m_audioPlayer->GetIsOpen()) m_audioPlayer->Seek(t);
  if (m_subtitlesLoaded && ConfigManager::GetBoolVariable("enableSubtitles")) {
    // Read forward to the new time; the next frame shows what is due.
    m_subtitleEndTime = 0.0f;
    // Starts again at the first segment because the reader below only moves forward, and the seek
    // may have gone back.
    m_subtitleIndex = 0;
    const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
    ReadSubtitlesForward(presentations ? presentations->GetElapsedSeconds() : 0.0f);
  }
  return true;
}

Raster NarrationPlayer::GetSeekThumbnail(float seconds) const {
  // Picks the first thumbnail at or after the time: with pictures at 5 and 10, second 7 shows the
  // one from 10. Past the last picture the result is an empty raster.
  const auto it = m_openNarration.seekThumbnails.lower_bound(static_cast<double>(seconds));
  return it == m_openNarration.seekThumbnails.end() ? Raster() : it->second;
}

// ---------------------------------------------------------------------------
// Speed

const std::vector<float>& NarrationPlayer::GetPlaybackSpeeds() {
  // Kept in ascending order, because ChangePlaybackSpeed makes "faster" one index up and "slower"
  // one index down.
  static const std::vector<float> kSpeeds = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
  return kSpeeds;
}

void NarrationPlayer::ChangePlaybackSpeed(bool faster) {
  const int last = static_cast<int>(GetPlaybackSpeeds().size()) - 1;
  // At either end the clamp gives back the current index, and the call returns without setting the
  // speed or running a callback.
  const int index = std::clamp(m_speedIndex + (faster ? 1 : -1), 0, last);
  if (index == m_speedIndex) return;
  SetNextTimeMultiplier(GetPlaybackSpeeds()[static_cast<size_t>(index)]);
  // SetNextTimeMultiplier looks the index up only when the speed really changes; this line sets it
  // in the other case too.
  m_speedIndex = index;
}

// Takes effect at once, on the clock and on an open sound together so that the two keep pace, and
// then tells the menus.
void NarrationPlayer::SetNextTimeMultiplier(float speed) {
  if (speed != m_timeMultiplier) {
    const std::vector<float>& speeds = GetPlaybackSpeeds();
    const auto it = std::find(speeds.begin(), speeds.end(), speed);
    // The lookup compares exactly, which works for values taken from the list. A speed that is not
    // on it counts as the last entry, so the next step down leads to 1.5.
    m_speedIndex = static_cast<int>(it == speeds.end() ? speeds.size() - 1 : it - speeds.begin());
  }
  m_timeMultiplier = speed;
  if (m_audioPlayer && m_audioPlayer->GetIsOpen()) m_audioPlayer->SetPlaybackSpeed(speed);
  if (m_core && m_core->GetMenuStateMachine()) m_core->GetMenuStateMachine()->UpdatePlaybackSpeed();
  PerformPlaybackSpeedCallback();
}

// The settings page shows the playback speed and volume; it is rebuilt
// when it is the page in front.
static void RebuildShownSettingsPage(Core* core) {
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (menus == nullptr || !menus->IsGivenState(IState::MENU_CONFIG)) return;
  if (auto* config = dynamic_cast<ConfigMenuState*>(menus->GetFrontState())) config->BuildPages();
}

void NarrationPlayer::PerformPlaybackSpeedCallback() {
  if (m_speedCallback) m_speedCallback();
  RebuildShownSettingsPage(m_core);
}

void NarrationPlayer::PerformVolumeCallback() {
  if (m_volumeCallback) m_volumeCallback();
  RebuildShownSettingsPage(m_core);
  m_areMenusDirty = {true, true};
}

// ---------------------------------------------------------------------------
// Recording

void NarrationPlayer::RecordWithCountdown(const std::string& name) {
  // A countdown already running is not restarted and keeps its own name.
  if (m_countdown != 0.0f) return;
  m_countdown = kCountdownSeconds;
  m_recordingName = name;
}

void NarrationPlayer::CountdownStep(float dt) {
  if (m_countdown <= 0.0f) return;
  // The whole part changes when this frame crosses a full second: 3.01 with a step of 0.02 becomes
  // 2.99, and the number shown is the 3 just finished. Below 1 nothing more is shown.
  if (m_countdown >= 1.0f && std::floor(m_countdown) != std::floor(m_countdown - dt)) {
    if (m_core && m_core->GetHUD())
      m_core->GetHUD()->ShowMessage(" " + std::to_string(static_cast<int>(m_countdown)) + " ",
                                    1000);
  }
  // Ends on exactly 0, so the test below starts the recording once; from the next frame on the
  // first line returns.
  m_countdown = std::max(m_countdown - dt, 0.0f);
  if (m_countdown == 0.0f) Record();
}

NarrationFile::NarrationIndexEntry NarrationPlayer::Snapshot(uint64_t offset,
                                                            bool strokesBeingDrawn) const {
  NarrationFile::NarrationIndexEntry entry;
  // A deep copy, because the shared state goes on changing while the entry has to keep this
  // moment.
  if (m_core && m_core->GetWorldState()) m_core->GetWorldState()->DeepCopy(entry.state);
  entry.state.SetIsNewState(false);
  entry.fileOffset = offset;
  // The narrator's strokes of that moment: seeking puts them back.
  if (VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr) {
    if (std::shared_ptr<DrawingManager> drawings = project->GetDrawingManager())
      entry.drawingNodes = drawings->GetLocalUserDrawing();
    // A stroke still being drawn is not the manager's yet; a seek to this
    // moment shows it as far as it had come.
    if (strokesBeingDrawn && m_toolchain) {
      const ToolFactory* tools = m_toolchain->GetToolFactory();
      // Either of the two drawing tools may hold a stroke; an empty one is left out so that the
      // entry gets no stroke without nodes.
      for (const bool primary : {true, false}) {
        const ToolPtr tool = tools->FindTool("DrawingTool", primary);
        const DrawingToolLogic* logic = tool ? tool->FindComponent<DrawingToolLogic>() : nullptr;
        if (logic && !logic->GetStroke().empty()) entry.drawingNodes.push_back(logic->GetStroke());
      }
    }
  }
  return entry;
}

bool NarrationPlayer::Record() {
  // A finished recording that still waits for saving or discarding also blocks a new one, as its
  // stream would be replaced below.
  if (m_state != Idle) {
    Print(LOG_ERROR, "NarrationPlayer is in wrong state for recording.");
    LOG_AT();
    return false;
  }
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  // A missing core gives a missing client as well, so past this test m_core can be used without
  // further checks.
  if (!client) {
    Print(LOG_ERROR, "A narration cannot be recorded without the engine's session client.");
    return false;
  }
  // The name becomes the names of the narration and its sound file: a folder
  // part would put them elsewhere.
  if (m_recordingName.empty() || m_recordingName.find_first_of("/\\") != std::string::npos ||
      m_recordingName == "." || m_recordingName == "..") {
    Print(LOG_ERROR, "'%s' cannot name a narration (it must be a plain file name).",
          m_recordingName.c_str());
    return false;
  }
  // The memory file carries the narration's name as its path, and SaveRecording reads the name
  // back from there.
  m_stream = SB::FileHandle(new SB::MemoryFileAppenable(), m_recordingName);
  m_requiredSupplementalFiles.clear();
  if (AudioRecorder* recorder = m_core->GetAudioRecorder()) {
    const boost::filesystem::path wav =
        SB::FileSystem::GetAbsolutePath(m_recordingName, SB::Location::UserMusic);
    boost::system::error_code code;
    // Takes an error code, so a folder that cannot be made does not throw out of the start of a
    // recording.
    boost::filesystem::create_directories(wav.parent_path(), code);
    recorder->StartRecording(wav.string(), AudioRecorder::kWAV);
  }
  m_elapsed = 0.0f;
  m_thumbnailTimer = 0.0f;
  m_indexTimer = 0.0f;
  m_recordedIndex.clear();
  m_recordedThumbnails.clear();
  client->Init();
  client->Record(m_stream);
  m_state = Recording;
  // Has to follow the client's Record, so that the stream opens with the complete scene. Otherwise
  // it would hold later changes only, and a replay onto an empty state would lack the project and
  // its settings.
  PublishCurrentState();
  // The key lies below 0, ahead of all timed entries: a seek to a time before the first of them
  // falls back to it, and StartDrawings takes the opening strokes from it.
  m_recordedIndex[kPreRecordingKey] = Snapshot(0);
  if (CaptureManager* capture = m_core->GetCaptureManager()) {
    capture->SetIsThumbnailCapture(true);
    // The callback runs later, when a frame has been captured, and turns the capture off again, so
    // one picture is taken. It holds plain pointers to the player and the capture manager, and
    // both have to live until then.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::ivec2(kThumbnailWidth, kThumbnailHeight), false, [this, capture](Raster frame) {
          capture->SetIsThumbnailCapture(false);
          m_previewImage = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
          SB::StreamWriter writer(m_previewImage);
          SB::Serialize(writer, frame.MirrorY());
          // Rewound so that the picture is read from its start when the narration is saved.
          m_previewImage.Seek(0);
        }));
  }
  m_interfaceHideFrames = 2;
  return true;
}

void NarrationPlayer::PublishCurrentState() {
  // Sends the whole scene through the client as if each value had just changed. Core and client
  // are used without a test here because Record has made sure of both.
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  StateSync::WorldState* shared = m_core->GetWorldState();
  if (SupplementalFileManager* files = m_core->GetSupplementalFileManager()) {
    const std::string shown = files->GetDisplayImageName();
    // A file already on display when recording starts has to be listed here, or the narration
    // would use it without naming it as required.
    if (!shown.empty()) m_requiredSupplementalFiles.insert(shown);
    client->UpdateSupplementalImage(shown, SB::FileHandle());
  }
  client->UpdateAvatarEmotion(static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarEmotion")));
  client->UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
  RoomManager* room = m_core->GetRoom();
  if (room) client->UpdateIsRoomOn(room->GetRoomVisibilityState());
  // A room that keeps only its screen and floor is told by bit 3.
  client->UpdateSkyboxID(ConfigManager::GetIntVariable("skyboxID") ^
                         (room && room->GetKeepTVandFloor() ? 8 : 0));
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  // An engine without menus (a player driven from a script) has no page to
  // tell.
  if (menus && menus->GetStateCount() > 0 && menus->GetFrontState())
    client->UpdateNarrationMenuState(static_cast<uint16_t>(menus->GetFrontState()->GetMenuID()));
  client->UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
  client->UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
  if (room) {
    client->UpdateConferenceTableID(room->GetTableMode());
    client->UpdateChairCount(static_cast<uint8_t>(room->GetChairCount()));
  }
  client->UpdateUserAvatarInfo(
      ConfigManager::GetStringVariable("avatarGlbURL"),
      static_cast<uint8_t>(ConfigManager::GetIntVariable("avatarGlbVersion")), true);
  const float cutDistance = ConfigManager::GetFloatVariable("surfaceCutOffset");
  client->UpdateMeshCutDistance(cutDistance);
  const bool cut = ConfigManager::GetBoolVariable("cutMesh");
  client->UpdateCutMeshes(cut);
  // Written to the shared state as well, so that the snapshot Record takes right afterwards holds
  // both values.
  if (shared) {
    shared->SetRecordValue(StateSync::RecordOffset::MeshCutDistance, cutDistance);
    shared->SetRecordValue(StateSync::RecordOffset::CutMeshes, cut);
  }
  client->UpdateCutplaneAngleOffset(ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
  if (VRSelector* selector = m_core->GetVRSelector())
    if (selector->GetVR())
      client->UpdateHardwareType(static_cast<uint8_t>(selector->GetVR()->GetHardwareType()));
  client->UpdateUseHighestTagOpacity(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
  client->UpdateAreMenusOpen(0, menus && menus->IsMenuOpen());
  if (BaseProject* project = m_core->GetProject()) {
    client->UpdateOpenedProject(project->GetProjectName());
    if (project->GetTransformation())
      client->UpdateProjectTransform(project->GetTransformation()->GetTransform());
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project)) {
      if (std::shared_ptr<MeshSet> meshes = voxels->GetMeshSetPtr()) {
        client->UpdateMeshTransform(meshes->GetTransform());
        std::vector<std::string> names = meshes->GetMeshNames();
        // Meshes still loading are sent like loaded ones; a replay would otherwise miss those that
        // appear a moment after the start.
        for (const std::string& pending : meshes->GetPendingMeshNames()) names.push_back(pending);
        for (const std::string& name : names) client->UpdateProjectMeshes(name);
      }
    }
    project->ShareProjectSettings();
    if (std::shared_ptr<DecoratorToolManager> decorations = project->GetDecoratorToolManager()) {
      client->UpdateArrowDecorations(decorations->GetArrowContainer());
      client->UpdateBoxDecorations(decorations->GetBoxContainer());
    }
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project)) {
      // The plot of the selected multivariate table, where it stands.
      const MVD::DataSource source = voxels->GetCurrentMultivariateDataSource();
      const auto plot = voxels->GetMultivariateDataMap().find(source);
      // A table can be selected without having a plot, so the map entry and its pointer are both
      // tested.
      if (source != MVD::NONE && plot != voxels->GetMultivariateDataMap().end() && plot->second) {
        client->UpdateMVDTransform(plot->second->GetTransform());
        client->UpdateMVDAxisIndex(plot->second->GetAxisIndices());
      }
      if (RenderSchemes* schemes = voxels->GetRenderSchemes()) {
        // Sent twice: recordings carry the palette twice.
        client->UpdateRasterPalette(schemes->GetRaster());
        client->UpdateRasterPalette(schemes->GetRaster());
      }
      client->UpdateTimepointID(static_cast<uint32_t>(voxels->GetCurrentFrameId()));
      client->UpdateIsMoviePlaying(voxels->IsPlaying());
      client->UpdateFrameHz(static_cast<uint8_t>(voxels->GetFrameHzIndex()));
    }
    if (std::shared_ptr<CountingPointManager> points = project->GetCountingPointManager())
      points->SyncCountingPoints();
    client->UpdateSpinData(project->GetRotateZ());
    if (std::shared_ptr<LabelManager> labels = project->GetLabelManager())
      client->UpdateLabels(labels->GetPlacedLabels());
    if (std::shared_ptr<MeasuringToolManager> measures = project->GetMeasuringToolManager()) {
      client->UpdateLengthMeasurements(measures->GetLengthMeasurements());
      client->UpdateAngleMeasurements(measures->GetAngleMeasurements());
    }
    // The mask flags are added as bits: 4 is always set, 8 stands for masked voxels, 16 for
    // unmasked ones and 32 for the mask layer. Masked voxels and the layer together give 4 + 8 +
    // 32 = 44.
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
      if (std::shared_ptr<DenseVoxelRenderer> dvr = voxels->GetDVR().lock())
        client->UpdateShowHideMasks(4 + 8 * dvr->GetShowMaskedVoxels() +
                                    16 * dvr->GetShowUnmaskedVoxels() +
                                    32 * dvr->GetShowMaskLayer());
    if (std::shared_ptr<ROIManager> roi = project->GetROIManager())
      client->UpdateROI({roi->GetMin(), roi->GetMax()}, roi->GetLocked(), false);
  } else {
    // This name stands for "no project". StopPlaying turns it back into an empty name when it
    // compares projects after a restore.
    client->UpdateOpenedProject("\n");
  }
  if (VoxelProject* attached = m_core->GetAttachedProject()) {
    client->UpdateAttachedProject(attached->GetProjectName());
    if (attached->GetTransformation())
      client->UpdateAttachedProjectTransform(attached->GetTransformation()->GetTransform());
    if (std::shared_ptr<MeshSet> meshes = attached->GetMeshSetPtr())
      client->UpdateAttachedMeshTransform(meshes->GetTransform());
    attached->ShareProjectSettings();
    if (RenderSchemes* schemes = attached->GetRenderSchemes())
      client->UpdateAttachedRasterPalette(schemes->GetRaster());
    client->UpdateAttachedTimepointID(static_cast<uint32_t>(attached->GetCurrentFrameId()));
    client->UpdateIsAttachedMoviePlaying(attached->IsPlaying());
    client->UpdateFrameHz(static_cast<uint8_t>(attached->GetFrameHzIndex()));
  }
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  SB::Camera* camera = m_core->GetCamera();
  DroneCamera* drone = m_core->GetDroneCamera();
  if (drone && drone->GetIsDroneEnabled()) {
    // Watched through the studio camera: its place and where it looks.
    const glm::vec3 position = drone->GetDronePosition();
    // The focus may lie on the camera itself. Normalizing a zero vector would divide by zero, so a
    // zero direction is sent, which ApplyViewerPosition reads as none recorded.
    const glm::vec3 towards = drone->GetFocusPoint() - position;
    client->UpdateNarrationViewerPosition(position);
    client->UpdateNarrationViewerLookDirection(glm::length(towards) > 0.0f ? glm::normalize(towards)
                                                                           : glm::vec3(0.0f));
  } else if (world && camera) {
    client->UpdateNarrationViewerPosition(world->GetTransformedAnchor());
    client->UpdateNarrationViewerLookDirection(camera->GetDirection());
  }
  // ApplyViewerPosition measures this matrix's position against the viewer position sent above to
  // tell a first-person recording from one watched through the studio camera.
  if (world)
    client->UpdateHeadTransform(glm::translate(glm::mat4(1.0f), world->GetTransformedAnchor()) *
                                world->GetWorldMatrix());
}

void NarrationPlayer::RecordingStep(float dt) {
  m_elapsed += dt;
  m_thumbnailTimer += dt;
  m_indexTimer += dt;
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
  // The timer starts over only when a picture has been asked for; it counts from the request, not
  // from the arrival of the frame.
  if (m_thumbnailTimer >= kThumbnailInterval && capture) {
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::ivec2(kThumbnailWidth, kThumbnailHeight), false, [this, capture](Raster frame) {
          // Keyed by the time at which the frame arrives, so the key fits what the picture shows.
          // The first frame also switches the capture off until the next interval.
          m_recordedThumbnails[static_cast<double>(m_elapsed)] = std::move(frame);
          capture->SetIsSeekThumbnailCapture(false);
        }));
    capture->SetIsSeekThumbnailCapture(true);
    m_thumbnailTimer = 0.0f;
  }
  if (m_indexTimer >= kIndexInterval) {
    // The snapshot is paired with the stream's current end: what was written before is in the
    // state, what comes later is replayed from here. Strokes still being drawn are included.
    m_recordedIndex.insert_or_assign(static_cast<double>(m_elapsed),
                                     Snapshot(m_stream.Tell(), true));
    m_indexTimer = 0.0f;
  }
}

// Ends in the state Recorded, not Idle. The prompt decides what follows: discarding and a
// successful save lead back to Idle, while a failed save stays in Recorded with the recording
// kept.
bool NarrationPlayer::StopRecording() {
  if (m_state != Recording) {
    Print(LOG_ERROR, "NarrationPlayer is in wrong state to stop recording.");
    LOG_AT();
    return false;
  }
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  // The microphone's samples of the recorded time still waiting go into the
  // sound file (and their whole chunks into the stream) before either ends.
  if (AudioScene* audio = m_core->GetAudioScene()) audio->TakeRecordingTail();
  // What this frame published goes in before the stream is closed.
  client->FlushOutgoing();
  // The projects, and the time a few lines down, are taken from the client before it is
  // disconnected and shut down.
  const std::set<std::string> projects = client->GetRecordedProjects();
  m_recordedProjects.assign(projects.begin(), projects.end());
  if (AudioRecorder* recorder = m_core->GetAudioRecorder()) recorder->FreeEncoder();
  // The fraction is cut off: 12.9 seconds are stored as 12.
  m_recordingDurationSeconds = static_cast<int>(client->GetTime());
  client->Disconnect();
  client->Deinit();
  for (BaseProject* project :
       {m_core->GetProject(), static_cast<BaseProject*>(m_core->GetAttachedProject())}) {
    if (!project) continue;
    project->ReinjectDB();
    // The strokes drawn while recording belong to the narration: the
    // project's own come back from its store.
    VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    if (voxels && voxels->GetDrawingManager()) {
      // A store that cannot be read costs only the project's strokes; the stop goes on, so the
      // prompt for saving still appears.
      try {
        voxels->GetDrawingManager()->InjectDB(voxels->GetProjectFile().GetDBAccessor());
      } catch (const std::exception& error) {
        Print(LOG_ERROR, "The drawings of '%s' could not be reloaded: %s",
              voxels->GetProjectName().c_str(), error.what());
      }
    }
  }
  m_state = Recorded;
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
    menus->ShowPrompt(
        "The narration will be saved to the narration list and can be<n>deleted at any time.",
        "Save narration?", "Cancel", "Save", "",
        [this] {
          DiscardRecording();
          m_hidePrompt = {true, true};
          m_nameHighlighted.clear();
        },
        [this] {
          SaveRecording();
          m_hidePrompt = {true, true};
        },
        {});
  }
  return true;
}

bool NarrationPlayer::SaveRecording() {
  // The name given to the memory file in Record. An empty one means that nothing was recorded or
  // that the recording has already been saved or discarded.
  const std::string name = m_stream.GetPath().string();
  NarrationLibrary* library = Library();
  if (!m_stream.Valid() || name.empty() || !library) {
    Print(LOG_ERROR, "There is no recorded narration to save.");
    return false;
  }
  const std::string wavName = name + ".wav";
  // Without a sound file the handle stays empty, and the narration can still be saved without
  // sound.
  SB::FileHandle wav =
      SB::FileSystem::IsFile(wavName, SB::Location::UserMusic)
          ? SB::FileSystem::OpenFile(wavName, SB::IFile::FILE_READ, SB::Location::UserMusic)
          : SB::FileHandle();
  std::vector<std::string> supplementals(m_requiredSupplementalFiles.begin(),
                                         m_requiredSupplementalFiles.end());
  std::string path;
  try {
    path =
        library->CreateNarrationFile(m_core ? m_core->GetBuildNumber() : 0, name, m_stream,
                                     m_recordingDurationSeconds, m_recordedProjects, supplementals,
                                     m_previewImage, wav, m_recordedIndex, m_recordedThumbnails);
    // The sound file goes only once the narration reads back whole.
    const NarrationFile back = NarrationFileWriter::ReadFile(path, SB::Location::ProgramData);
    // Compares the sizes of recording and sound and the number of index entries. A difference is
    // thrown so that it takes the same way out as a failed write.
    if (back.narration.recording.GetSize() != m_stream.GetSize() ||
        back.narrationIndex.size() != m_recordedIndex.size() ||
        back.audioTrack.GetSize() != wav.GetSize())
      throw std::runtime_error("the written file does not read back as recorded");
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The narration '%s' could not be saved (%s); the recording and '%s' are kept.",
          name.c_str(), error.what(), wavName.c_str());
    // The stream, index and pictures are not cleared on this path, so saving can be tried again
    // with everything in place.
    return false;
  }
  // Closed first, so that this handle does not hold the file when it is deleted below.
  wav.Close();
  // Taken from the path the library returned and not from the name asked for, so the highlighted
  // entry is the file that was really written.
  m_nameHighlighted = boost::filesystem::path(path).stem().string();
  UploadSavedNarration(path);
  SB::FileSystem::Delete(wavName, SB::Location::UserMusic);
  m_stream = SB::FileHandle();
  m_previewImage = SB::FileHandle();
  m_recordedThumbnails.clear();
  m_recordedIndex.clear();
  m_state = Idle;
  m_areMenusDirty = {true, true};
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateNarrationState(0);
  return true;
}

// Drops what the recording holds in memory and makes the player ready for the next one.
void NarrationPlayer::DiscardRecording() {
  m_stream = SB::FileHandle();
  m_previewImage = SB::FileHandle();
  m_recordedThumbnails.clear();
  m_recordedIndex.clear();
  m_state = Idle;
  if (m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateNarrationState(0);
}

void NarrationPlayer::RequireSupplementalFile(const std::string& fileName) {
  // Kept as a set, so a file shown several times is listed once. An empty name means that no file
  // is shown and is left out.
  if (!fileName.empty()) m_requiredSupplementalFiles.insert(fileName);
}

std::string NarrationPlayer::GetTimeStampFilename() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[100];
  // The year comes first and each field is padded with zeros, so the names sort by time. Without a
  // slash in it, the result passes the plain-name test in Record.
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buffer, n);
}

// Gives no key, one or two, as the same file may go to the account's folder and to a joined class.
// With admin "A", account "B" and class "C", "x.vln" becomes "A/B/x.vln" and "C/B/x.vln"; without
// an admin the first is "B/x.vln".
std::vector<std::string> NarrationPlayer::GetUploadKeys(const std::string& path) const {
  std::vector<std::string> keys;
  if (!m_core) return keys;
  const UserAuthenticator* user = m_core->GetUserAuthenticator();
  const S3Handler* storage = m_core->GetS3Handler();
  // Nobody logged in means no keys, and so UploadSavedNarration queues nothing.
  if (!user || !storage || !user->IsLoggedIn()) return keys;
  const std::string file = FileNameOf(path);
  const VRSelector* selector = m_core->GetVRSelector();
  if (selector && selector->GetAutoBindSteamVR()) {
    const std::string admin = user->GetAdminID();
    keys.push_back((admin.empty() ? std::string() : admin + "/") + storage->GetAccountID() + "/" +
                   file);
  }
  const CloudXRConcierge* concierge = m_core->GetCloudXRConcierge();
  if (concierge && concierge->GetHasJoinedClass())
    keys.push_back(concierge->GetHardwareClassCode() + "/" + storage->GetAccountID() + "/" + file);
  return keys;
}

void NarrationPlayer::UploadSavedNarration(const std::string& path) const {
  S3Handler* storage = m_core ? m_core->GetS3Handler() : nullptr;
  if (!storage) return;
  const std::string local =
      SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData).string();
  // One upload task per key, all reading the saved narration file, so that file has to stay in
  // place after this call.
  for (const std::string& key : GetUploadKeys(path)) storage->AddUploadTask(local, key, {}, {});
}

// ---------------------------------------------------------------------------
// Fades, drawings and subtitles

void NarrationPlayer::SetFade(float opacity) const {
  // 0 shows the scene and 1 is fully black; without a HUD the fades run on their timers but show
  // nothing.
  if (m_core && m_core->GetHUD()) m_core->GetHUD()->SetFadeOpacity(opacity);
}

void NarrationPlayer::ReloadProjectDrawings() {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project || !project->GetDrawingManager()) return;
  try {
    project->GetDrawingManager()->InjectDB(project->GetProjectFile().GetDBAccessor());
  } catch (const std::exception& error) {
    // The stored drawing is unreadable: the strokes stay as they are.
    Print(LOG_ERROR, "The drawings of '%s' could not be reloaded: %s",
          project->GetProjectName().c_str(), error.what());
  }
}

// A null pointer stands for "no strokes" and empties the local drawing. For records older than
// format 5 the drawing is left as it is.
void NarrationPlayer::RestoreDrawings(
    const std::vector<std::vector<SB::Records::DrawingNode>>* strokes) {
  if (m_openNarration.header.formatVersion < 5) return;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (!project || !project->GetDrawingManager()) return;
  project->GetDrawingManager()->SetLocalUserDrawing(strokes ? *strokes : DrawingManager::Drawing());
  if (std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
    dvr->ResetMaskPreview(false);
}

void NarrationPlayer::StartDrawings() {
  if (m_openNarration.header.formatVersion < 5) return;
  // The strokes of the recording's start: the greatest key below 0.
  const auto& index = m_openNarration.narrationIndex;
  // Steps back from the first key at or above 0: with keys -1, 5 and 10 it takes the entry at -1.
  // An index without a negative key leaves the strokes alone.
  auto it = index.lower_bound(0.0);
  if (it == index.begin()) return;
  --it;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (project && project->GetDrawingManager())
    project->GetDrawingManager()->SetLocalUserDrawing(it->second.drawingNodes);
}

void NarrationPlayer::ClearSubtitles() {
  m_subtitleEndTime = 0.0f;
  m_subtitleIndex = 0;
  m_subtitlesLoaded = false;
  m_subtitles.clear();
}

void NarrationPlayer::LoadSubtitles() {
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const std::string path =
      presentations ? presentations->GetCurrentPresentationFilePath().string() : std::string();
  // The file name at either separator, up to its first '.'.
  const std::string file = FileNameOf(path);
  // Cut at the first dot, not the last: "Heart.v2.vlp" gives "Heart", and the transcript looked
  // for is "HeartTranscription.json".
  const std::string stem = file.substr(0, file.find('.'));
  const std::string transcript = "whisperTranscriptions/" + stem + "Transcription.json";
  m_subtitles.clear();
  m_subtitlesLoaded = SB::FileSystem::IsFile(transcript, SB::Location::ProgramData);
  m_subtitleEndTime = 0.0f;
  m_subtitleIndex = 0;
  if (!m_subtitlesLoaded) return;
  const std::string disk =
      SB::FileSystem::GetAbsolutePath(transcript, SB::Location::ProgramData).string();
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::ifstream in(disk, std::ios::binary);
  if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    Print(LOG_ERROR, "We failed to properly process subtitles for the narration");
    LOG_AT();
    // Cleared again so that UpdateSubtitles does nothing for a transcript that exists but cannot
    // be parsed.
    m_subtitlesLoaded = false;
    return;
  }
  // Segments in number order up to the first one missing. One whose text or
  // end is of another type ends the transcript there, logged.
  for (unsigned k = 0;; ++k) {
    const std::string key = std::to_string(k);
    if (!root.isMember(key)) break;
    const Json::Value& segment = root[key];
    // Tested before the conversions below, which throw for values of an unsuitable type. The
    // object test comes first because looking up a key in another type is an error too.
    if (!segment.isObject() || !segment["text"].isString() || !segment["end"].isNumeric()) {
      Print(LOG_ERROR, "The subtitles of '%s' stop at segment %u, which has no text and end",
            disk.c_str(), k);
      break;
    }
    m_subtitles.push_back({segment["text"].asString(), segment["end"].asFloat()});
  }
}

// Moves on to the segment that covers t; m_subtitleIndex always stands one past it. With ends at
// 2, 5 and 9 and t = 6, three segments are read, the end time becomes 9 and the index 3.
bool NarrationPlayer::ReadSubtitlesForward(float t) {
  while (t > m_subtitleEndTime) {
    if (static_cast<size_t>(m_subtitleIndex) >= m_subtitles.size()) {
      // Marks the transcript as used up: an end time this large keeps the loop from running again.
      // The value is 2 to the power 31, which a float holds exactly, so the test in ShowSubtitle
      // is reliable.
      m_subtitleEndTime = 2147483648.0f;
      return false;
    }
    m_subtitleEndTime = m_subtitles[static_cast<size_t>(m_subtitleIndex)].end;
    ++m_subtitleIndex;
  }
  return true;
}

void NarrationPlayer::ShowSubtitle(float t) {
  HUD* hud = m_core ? m_core->GetHUD() : nullptr;
  // Nothing read yet, or the transcript has run out: the last segment's
  // message runs out after its own duration and is not shown again.
  if (!hud || m_subtitleIndex <= 0 || m_subtitleEndTime >= 2147483648.0f) return;
  const std::string& text = m_subtitles[static_cast<size_t>(m_subtitleIndex - 1)].text;
  TextEngine& engine = TextEngine::GetInstance();
  // Wrapping needs a font to measure the words; with none loaded the text is shown as it is.
  const std::string wrapped =
      engine.GetFontStyleCount() > 0 ? engine.GetWordWrappedString(text, 2000, 0) : text;
  // The rest of the segment plus one second, so the text does not vanish before the next one
  // comes: an end at 9 and t = 6 give 4000 ms. The clamp keeps the conversion to int within its
  // range.
  const double ms = (static_cast<double>(m_subtitleEndTime) - t + 1.0) * 1000.0;
  const int duration = static_cast<int>(std::clamp(ms, 0.0, 2147483647.0));
  const VRSelector* selector = m_core->GetVRSelector();
  const glm::vec2 offset = selector && selector->GetCurrentState() > 1 ? glm::vec2(0.0f, -0.35f)
                                                                       : glm::vec2(-0.15f, -0.45f);
  hud->ShowMessage(wrapped, duration, offset, true);
}

void NarrationPlayer::UpdateSubtitles() {
  if (!m_subtitlesLoaded || !ConfigManager::GetBoolVariable("enableSubtitles")) return;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  // The transcript is timed by the presentation's clock, not by m_elapsed, which starts again at 0
  // with each item.
  const float t = presentations ? presentations->GetElapsedSeconds() : 0.0f;
  if (t > m_subtitleEndTime) {
    // Once the transcript has run out the reader returns false and the last text is not shown
    // again.
    if (ReadSubtitlesForward(t)) ShowSubtitle(t);
  } else if (!(m_core && m_core->GetHUD() && m_core->GetHUD()->IsShowingMessage())) {
    // Pushed away by another message, or paused: back once the display is
    // free.
    ShowSubtitle(t);
  }
}
