/*
 * Finds the bytes of a picture, card or video and puts them on the room's screen, or passes a
 * picture to a live session. Local requests enter through SetDisplayImage or SetSlideIndex and are
 * split by file format. Outside a live session the Show functions take the bytes from the
 * presentation, the library or the world state, and DisplayPicture decodes and frames them. Inside
 * one, a pool task prepares the bytes and the engine thread passes them on; Update then reacts to
 * the name that arrives in the world state. Both paths meet in m_displayImageName: Update acts
 * when the shared name differs from it, so a request that is merely being shared leaves it alone.
 */
#include "supplemental-display/SupplementalFileManager.h"

#include <atomic>
#include <exception>
#include <functional>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Audio/MP4Decoder.h"
#include "Capture/CaptureManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/Preview.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"
#include "cards/CardRecord.h"

namespace fs = boost::filesystem;

namespace {

// These names are relative, and WriteTemporary places them in the program-data folder. Each new
// picture or video overwrites the one before. ShowCard uses kCardPicture for a picture taken from
// a card and kImageFile for shared bytes.
constexpr const char* kImageFile = "_supplementalImage.png";
constexpr const char* kVideoFile = "_supplementalVideo.mp4";
constexpr const char* kCardPicture = "_vlcThumbnail.png";

fs::path Resolve(const fs::path& path) {
  return SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
}

// Writes bytes to a temporary file of the program-data folder; its absolute
// path, or empty (reported) when it could not be written.
fs::path WriteTemporary(const std::string& name, const char* data, size_t size) {
  // Resolved against the same location that OpenFile is given below, so the returned path names
  // the file that was written.
  const fs::path disk = Resolve(name);
  boost::system::error_code ec;
  // The error code keeps this call from throwing. Whether the folder is usable is judged by the
  // open and the write that follow.
  fs::create_directories(disk.parent_path(), ec);
  SB::FileHandle out = SB::FileSystem::OpenFile(name, SB::IFile::FILE_WRITE,
                                                SB::Location::ProgramData);
  // Zero bytes count as written and leave an empty file. ReadPicture then reports that file as
  // empty, so callers need no size check of their own.
  const bool written = out.Valid() && (size == 0 || out.Write(data, size));
  // Closed before the path is returned, because the callers open the file again by its path.
  out.Close();
  if (!written) {
    Print(LOG_ERROR, "Supplemental display: the temporary file %s could not be written\n",
          disk.string().c_str());
    return fs::path();
  }
  SB::FileSystem::GrantAllUsersFilePermission(disk);
  return disk;
}

// The whole content of a shared or embedded file.
std::string ReadAll(const SB::FileHandle& file) {
  if (!file.Valid() || file.GetSize() == 0) return std::string();
  std::string bytes(file.GetSize(), '\0');
  // The handle may belong to the world state or to a presentation, so its read position is saved
  // here and put back after the read, whether or not the read succeeded.
  const size_t position = file.Tell();
  file.Seek(0);
  size_t read = 0;
  // A short read counts as a failure: the result is either the whole content or an empty string.
  // Callers therefore cannot tell an empty file from an unreadable one and treat both as nothing
  // to show.
  const bool ok = file.Read(bytes.data(), bytes.size(), &read) && read == bytes.size();
  file.Seek(position);
  return ok ? bytes : std::string();
}

// The picture of a PNG file, rows as the reader gives them (top first);
// empty, with the reason, when it is empty, unreadable or too large.
Raster ReadPicture(const fs::path& file, std::string& error) {
  PNGReader reader;
  reader.OpenFiles({file.string()});
  const glm::ivec3 size = reader.GetSize();
  if (size.x <= 0 || size.y <= 0) {
    error = "it is empty or not a PNG picture";
    return Raster();
  }
  // Tested on the size the reader reports, before ReadBlock asks for the pixels, so an oversized
  // picture costs no pixel buffer here. A side of 8192 passes and 8193 is refused.
  if (size.x > SupplementalFileManager::kMaxSide || size.y > SupplementalFileManager::kMaxSide) {
    error = "it is larger than " + std::to_string(SupplementalFileManager::kMaxSide) +
            " pixels on a side";
    return Raster();
  }
  Raster picture;
  try {
    picture = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
  } catch (const std::exception& failure) {
    error = failure.what();
    return Raster();
  }
  if (!picture.Valid()) error = "it does not decode";
  // Samples of another type are brought to 8 bits here, so the resizing, framing and encoding done
  // by the callers start from one sample type.
  if (picture.Valid() && Raster::GetSampleType(picture.GetDataType()) != Raster::SampleType::UInt8)
    picture = picture.ConvertTo8Bit();
  return picture;
}

// A plain name from the shared state: no folder, no climbing.
bool IsPlainSharedName(const std::string& name) {
  // "a.png" passes, while "pics/a.png" and "..\a.png" fail on the separator. "." and ".." contain
  // no separator and need the test below. A zero byte is refused too, since it would cut the name
  // short wherever it is used as a C string.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  return name != "." && name != ".." && name.find('\0') == std::string::npos;
}

// Numbers the temporary files of card shares across all instances. fetch_add returns the value
// before the increment, so the first two shares write _vlcThumbnail.0.png and _vlcThumbnail.1.png.
std::atomic<unsigned> s_shareCount{0};

}  // namespace

// Starts at the blank position, one past the last file. With three active files the index is 3,
// and a step forward to 4 wraps to the first file in SetSlideIndex.
SupplementalFileManager::SupplementalFileManager(Core* core) : m_core(core) {
  const SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
  m_slideIndex = library ? static_cast<int>(library->GetActiveFilesList().size()) : 0;
}

// A missing core or client reads as Offline. Callers rely on this: once the state is Connected or
// Recording, m_core and its client are known to exist and are used without another null check.
int SupplementalFileManager::ClientState() const {
  const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return client ? client->GetState() : MultiplayerClient::Offline;
}

void SupplementalFileManager::CloseVideo() {
  if (MP4Decoder* video = m_core ? m_core->GetMP4Decoder() : nullptr) video->Close();
}

void SupplementalFileManager::SetDisplayImage(const fs::path& path) {
  CloseVideo();
  if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
    player->RequireSupplementalFile(path.filename().string());
  const fs::path resolved = Resolve(path);
  boost::system::error_code ec;
  // Only a definite "no such file" stops here. If the check fails for another reason, such as
  // denied access, the request goes on and the function for its format reports what it cannot
  // read.
  if (!fs::exists(resolved, ec) && ec == boost::system::errc::no_such_file_or_directory) return;
  switch (SupplementalLibrary::GetFileFormat(resolved)) {
    case SupplementalLibrary::PNG: DisplayImageFile(path); break;
    case SupplementalLibrary::VLC: DisplayCardFile(path); break;
    case SupplementalLibrary::MP4:
      // Videos are not shown to a live session.
      if (ClientState() == MultiplayerClient::Connected) break;
      m_displayImageName = path.filename().string();
      PlayVideo(path);
      break;
    default: ClearDisplay(); break;
  }
}

void SupplementalFileManager::DisplayImageFile(const fs::path& path) {
  // Nothing is drawn in this branch and m_displayImageName keeps its value. If the name were set
  // now, Update would find the returning shared name equal to it and would not call ShowImage.
  if (ClientState() == MultiplayerClient::Connected) {
    Core* core = m_core;
    const fs::path resolved = Resolve(path);
    const std::string name = path.filename().string();
    // The task captures the core pointer and copies of the path and name, but not this, so it
    // touches no member while the engine thread goes on using them. The core has to outlive the
    // task.
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [core, resolved, name](std::function<void()>& onDone) {
          // The session sends from memory: the bytes are read here, off the
          // engine thread.
          const std::string bytes = ReadAll(
              SB::FileSystem::OpenFile(resolved, SB::IFile::FILE_READ, SB::Location::WorkingDir));
          // Returning without setting onDone leaves the session untouched, so a file that cannot
          // be read does not replace what the participants see.
          if (bytes.empty()) {
            Print(LOG_ERROR, "Supplemental display: %s cannot be shared: it cannot be read\n",
                  resolved.string().c_str());
            return;
          }
          SB::FileHandle file(new SB::MemoryFileAppenable(), fs::path());
          file.Write(bytes.data(), bytes.size());
          // Writing leaves the position at the end; the rewind lets the receiver read from the
          // first byte.
          file.Seek(0);
          // The session is told on the engine thread.
          onDone = [core, name, file]() {
            // Looked up again at this point, because the session may have ended while the pool was
            // reading the file.
            if (MultiplayerClient* client = core->GetMultiplayerClient())
              client->UpdateSupplementalImage(name, file);
          };
        },
        "share a supplemental picture"));
    return;
  }
  if (path.empty()) {
    ClearDisplay();
    return;
  }
  // A failed ShowImage leaves the old picture on the screen, so the old name is put back to match
  // it.
  const std::string previous = m_displayImageName;
  m_displayImageName = path.filename().string();
  if (!ShowImage(path.filename())) m_displayImageName = previous;
}

// Follows the same two paths as DisplayImageFile, with one more step: the picture is stored as
// Base64 text inside the card and has to be extracted first. What is shared is that picture,
// scaled to 640 by 360, and not the card itself. PNG files, by contrast, are shared byte for byte.
void SupplementalFileManager::DisplayCardFile(const fs::path& path) {
  if (ClientState() == MultiplayerClient::Connected) {
    Core* core = m_core;
    const fs::path resolved = Resolve(path);
    const std::string name = path.filename().string();
    // Each share has a picture file of its own: two may run at once.
    const std::string temporary =
        "_vlcThumbnail." + std::to_string(s_shareCount.fetch_add(1)) + ".png";
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [core, resolved, name, temporary](std::function<void()>& onDone) {
          std::string error;
          Raster picture;
          // Reading the card or decoding its picture may throw. The message is kept in error, and
          // an invalid picture then leads to the one report below, whichever step failed.
          try {
            const CardRecord card = CardManager::GetSupplementalCard(resolved);
            const std::string png = Base64Decode(card.m_imageDataFull);
            // The picture goes through a file because ReadPicture works on a path. The file is
            // removed as soon as the pixels are in memory.
            const fs::path file = WriteTemporary(temporary, png.data(), png.size());
            if (!file.empty()) {
              picture = ReadPicture(file, error);
              boost::system::error_code ec;
              fs::remove(file, ec);
            } else {
              error = "its picture could not be written out";
            }
          } catch (const std::exception& failure) {
            error = failure.what();
          }
          if (!picture.Valid()) {
            Print(LOG_ERROR, "Supplemental display: the card %s cannot be shared: %s\n",
                  resolved.string().c_str(), error.c_str());
            return;
          }
          // The encoder writes the rows as the reader gave them (top first),
          // so the shared picture keeps the card's orientation.
          const std::string png = Raster2PNG(picture.Resize(glm::ivec3(640, 360, 1), true));
          SB::FileHandle handle(new SB::MemoryFileAppenable(), fs::path());
          if (!png.empty()) handle.Write(png.data(), png.size());
          handle.Seek(0);
          onDone = [core, name, handle]() {
            if (MultiplayerClient* client = core->GetMultiplayerClient())
              client->UpdateSupplementalImage(name, handle);
          };
        },
        "share a card picture"));
    return;
  }
  const std::string previous = m_displayImageName;
  m_displayImageName = path.filename().string();
  if (!ShowCard(path)) m_displayImageName = previous;
}

bool SupplementalFileManager::ShowImage(const fs::path& name) {
  const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  // The shared bytes are the fallback. An embedded file of the running presentation replaces them,
  // and a match in the library sets target, which makes them unnecessary.
  SB::FileHandle candidate = world ? world->GetSupplementalImage() : SB::FileHandle();
  fs::path target;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  const int presenting = presentations ? presentations->GetState() : 0;
  if (presenting == 1 || presenting == 2) {
    for (const PresentationFile::SupplementaryFile& file :
         presentations->GetCurrentPresentationFile().files) {
      if (fs::path(file.name) == name) {
        candidate = file.file;
        break;
      }
    }
  } else if (const SupplementalLibrary* library = m_core->GetSupplementalLibrary()) {
    // A local map, so the iterator and the paths taken from it stay valid through the search.
    const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
    const auto pictures = files.find(SupplementalLibrary::PNG);
    if (pictures != files.end())
      for (const fs::path& file : pictures->second)
        if (file.filename() == name) {
          target = Resolve(file);
          break;
        }
  }
  // No library file matched, so the bytes are written to disk first: DisplayPicture takes a path.
  // With no bytes either, the result is false and the screen stays as it is.
  if (target.empty()) {
    const std::string bytes = ReadAll(candidate);
    if (bytes.empty()) return false;
    target = WriteTemporary(kImageFile, bytes.data(), bytes.size());
    if (target.empty()) return false;
  }
  return DisplayPicture(target, name.string());
}

bool SupplementalFileManager::ShowCard(const fs::path& path) {
  fs::path target;
  std::string picture;
  // Kept apart from picture being empty. A card that was found but holds no picture is reported as
  // such by DisplayPicture, instead of being replaced by whatever the world state happens to
  // share.
  bool found = false;
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  try {
    if (presentations && presentations->GetState() == 1) {
      for (const PresentationFile::SupplementaryFile& file :
           presentations->GetCurrentPresentationFile().files) {
        if (fs::path(file.name) != path) continue;
        // The handle belongs to the presentation and may have been read before, so the record is
        // read from its start.
        file.file.Seek(0);
        picture = Base64Decode(ReadCardRecord(file.file).m_imageDataFull);
        found = true;
        break;
      }
    } else if (const SupplementalLibrary* library = m_core->GetSupplementalLibrary()) {
      const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
      const auto cards = files.find(SupplementalLibrary::VLC);
      if (cards != files.end())
        for (const fs::path& file : cards->second)
          if (file.filename() == path.filename()) {
            picture = Base64Decode(CardManager::GetSupplementalCard(Resolve(file)).m_imageDataFull);
            found = true;
            break;
          }
    }
  } catch (const std::exception& failure) {
    Print(LOG_ERROR, "Supplemental display: the card %s cannot be read: %s\n",
          path.string().c_str(), failure.what());
    return false;
  }
  if (found) {
    target = WriteTemporary(kCardPicture, picture.data(), picture.size());
    if (target.empty()) return false;
  } else {
    // The card is not available locally. The shared bytes are already a PNG, since DisplayCardFile
    // sends the extracted picture, so they need no card parsing or Base64 step.
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    const std::string bytes = ReadAll(world ? world->GetSupplementalImage() : SB::FileHandle());
    if (bytes.empty()) return false;
    target = WriteTemporary(kImageFile, bytes.data(), bytes.size());
    if (target.empty()) return false;
  }
  // A recording keeps the card's file name only: replayed names are never
  // paths.
  return DisplayPicture(target, path.filename().string());
}

bool SupplementalFileManager::DisplayPicture(const fs::path& target, const std::string& recorded) {
  std::string error;
  const Raster picture = ReadPicture(target, error);
  if (!picture.Valid()) {
    Print(LOG_ERROR, "Supplemental display: %s cannot be shown: %s\n", recorded.c_str(),
          error.c_str());
    return false;
  }
  // Rasters hold pictures bottom-up.
  const Raster image = picture.MirrorY();
  const glm::ivec3 size = image.GetSize();
  // x and y are the size of the canvas, z and w the position of the picture on it. The canvas
  // takes the picture's data type, so Place copies between rasters of the same type.
  const glm::ivec4 canvas = RoomManager::ScreenCanvas(size.x, size.y);
  Raster framed = Raster::ConstructEmpty(image.GetDataType(), glm::ivec3(canvas.x, canvas.y, 1));
  if (!framed.Valid() || !framed.Place(image, glm::ivec3(canvas.z, canvas.w, 0))) {
    Print(LOG_ERROR, "Supplemental display: %s cannot be framed\n", recorded.c_str());
    return false;
  }
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  if (!room || !room->DisplayRaster(framed, true)) return false;
  // Reached only after the room has accepted the picture, so a failed one leaves no name in the
  // recording. The empty handle means that the name goes in without bytes.
  if (ClientState() == MultiplayerClient::Recording)
    m_core->GetMultiplayerClient()->UpdateSupplementalImage(recorded, SB::FileHandle());
  return true;
}

void SupplementalFileManager::PlayVideo(const fs::path& path) {
  fs::path playback = Resolve(path);
  const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  SB::FileHandle candidate = world ? world->GetSupplementalImage() : SB::FileHandle();
  const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  if (presentations && presentations->GetState() == 1) {
    for (const PresentationFile::SupplementaryFile& file :
         presentations->GetCurrentPresentationFile().files)
      if (fs::path(file.name) == path.filename()) {
        candidate = file.file;
        break;
      }
  } else if (const SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary()
                                                          : nullptr) {
    const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
    const auto videos = files.find(SupplementalLibrary::MP4);
    if (videos != files.end())
      for (const fs::path& file : videos->second)
        if (file.filename() == path.filename()) {
          playback = Resolve(file);
          break;
        }
  }
  // Shared or embedded bytes win over the library's file.
  const std::string bytes = ReadAll(candidate);
  // When the bytes cannot be written out, playback keeps the path found above, so the video may
  // still play from the library's file.
  if (!bytes.empty()) {
    const fs::path written = WriteTemporary(kVideoFile, bytes.data(), bytes.size());
    if (!written.empty()) playback = written;
  }
  if (MP4Decoder* video = m_core ? m_core->GetMP4Decoder() : nullptr) {
    if (video->Open(playback.string().c_str())) video->Play();
  }
  if (ClientState() == MultiplayerClient::Recording)
    m_core->GetMultiplayerClient()->UpdateSupplementalImage(path.filename().string(),
                                                            SB::FileHandle());
}

void SupplementalFileManager::ClearDisplay() {
  // Cleared before the session is told. When the empty name comes back through the world state,
  // Update finds it equal and does not clear and send a second time.
  m_displayImageName.clear();
  CloseVideo();
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) room->SetDisplayState(0);
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (client && client->IsActiveState()) client->UpdateSupplementalImage("", SB::FileHandle());
}

void SupplementalFileManager::SetSlideIndex(int index, bool forward) {
  const SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
  const PathList files = library ? library->GetActiveFilesList() : PathList();
  const int count = static_cast<int>(files.size());
  if (ClientState() == MultiplayerClient::Connected) {
    const int step = forward ? 1 : -1;
    bool skipped = false;
    // With files png, mp4, png, index 1 moves to 2 going forward and to 0 going back. The loop may
    // also run off either end: a video in last place leads to count and one in first place to -1,
    // and both blank the screen below.
    while (index >= 0 && index < count &&
           SupplementalLibrary::GetFileFormat(files[static_cast<size_t>(index)]) ==
               SupplementalLibrary::MP4) {
      index += step;
      skipped = true;
    }
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    // The first callback turns the warning off for the life of this object; videos are still
    // skipped, just silently. It captures this, so the manager has to outlive an open prompt.
    if (skipped && m_warnVideoSlides && menus)
      menus->ShowPrompt("Video slides are currently not supported in multiplayer.",
                        "Skipped video slide", "Do Not Warn", "", "Ok",
                        [this]() { m_warnVideoSlides = false; }, nullptr, []() {});
  }
  // With three files, 3 is the blank position and 4 wraps to 0. With none, 1 becomes 0, which
  // equals count and blanks the screen.
  if (index > count) index = 0;
  if (index < 0) {
    m_slideIndex = count;
    SetDisplayImage(fs::path());
    return;
  }
  m_slideIndex = index;
  SetDisplayImage(index < count ? files[static_cast<size_t>(index)] : fs::path());
}

void SupplementalFileManager::Update(float) {
  if (!m_core) return;
  const NarrationPlayer* player = m_core->GetNarrationPlayer();
  const int narration = player ? player->GetState() : NarrationPlayer::Idle;
  const LearningModuleState* module = m_core->GetLearningModuleState();
  const bool following = narration == NarrationPlayer::Playing ||
                         narration == NarrationPlayer::Paused ||
                         ClientState() == MultiplayerClient::Connected ||
                         (module && module->IsRunning());
  const StateSync::WorldState* world = m_core->GetWorldState();
  if (!following || !world) {
    m_lastSharedName = "\n";
  } else if (world->GetSupplementalImageName() != m_lastSharedName) {
    const std::string shared = world->GetSupplementalImageName();
    // Stored before the name is examined, so a name that is refused or cannot be shown is handled
    // and logged once and not on every frame.
    m_lastSharedName = shared;
    // If following stops and starts again while "a.png" is up and still shared, the reset of
    // m_lastSharedName leads here, but the equal names prevent a needless reload.
    if (shared != m_displayImageName) {
      if (shared.empty()) {
        ClearDisplay();
      } else if (!IsPlainSharedName(shared)) {
        // Shared names come from peers: they name a file, never a place.
        Print(LOG_ERROR, "Supplemental display: the shared picture name \"%s\" is refused: "
                         "it is not one plain file name\n",
              shared.c_str());
      } else {
        m_displayImageName = shared;
        switch (SupplementalLibrary::GetFileFormat(shared)) {
          case SupplementalLibrary::PNG:
            CloseVideo();
            ShowImage(m_displayImageName);
            break;
          case SupplementalLibrary::VLC:
            CloseVideo();
            ShowCard(m_displayImageName);
            break;
          case SupplementalLibrary::MP4: PlayVideo(m_displayImageName); break;
          default: CloseVideo(); break;
        }
      }
    }
  }
  SupplementalLibrary* library = m_core->GetSupplementalLibrary();
  if (library && library->GetIsActiveDirectoryDirty()) {
    // Old positions mean nothing in a changed folder, so the index moves to the new blank position
    // while the screen keeps its content. Going from three files to five gives index 5, and the
    // next step forward shows the first file. Clearing the flag afterwards makes this happen once
    // per change.
    m_slideIndex = static_cast<int>(library->GetActiveFilesList().size());
    if (Preview* preview = m_core->GetPreview()) preview->SetIsDirty(true);
    library->SetIsActiveDirectoryDirty(false);
  }
}

void SupplementalFileManager::LaunchVLC(const fs::path& path) {
  CardRecord card;
  // The card is read completely before RestoreState is called, so one that cannot be read leaves
  // the current view as it was.
  try {
    card = CardManager::GetSupplementalCard(Resolve(path));
  } catch (const std::exception& failure) {
    Print(LOG_ERROR, "Supplemental display: the card %s cannot be read: %s\n",
          path.string().c_str(), failure.what());
    return;
  }
  CardManager* cards = m_core ? m_core->GetCardManager() : nullptr;
  if (!cards) return;
  if (card.m_has_2)
    cards->RestoreState(card, card.m_projectName_2);
  else
    cards->RestoreState(card, true, false);
}
