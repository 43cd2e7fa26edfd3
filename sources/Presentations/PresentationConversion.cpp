// Presentations of older formats brought to format 5: the narration player
// re-records each narration item in turn; the library worker converts the
// whole library. The worker only waits and sets the progress; everything
// that touches the players, the projects or the menus runs on the engine
// thread as a main-thread task.

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/MP3Utils.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationFileWriter.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"

// Brings older presentations to the current format and generates subtitles.
// ConvertPresentationToNewFormat loads a file as the current presentation and has the narration
// player re-record its first item; UpdateCurrentNarration puts a converted item back, and
// ConversionUpdate moves on until the file can be stored. ConvertAllPresentationsToNewFormat
// drives this from a worker that posts its steps to the engine thread and waits on
// m_conversionIdle between them. The worker uses this object's members, so the destructor sets
// m_cancelConversion and waits until m_workerRunning is cleared.
PresentationManager::~PresentationManager() {
  if (!m_workerRunning) return;
  m_cancelConversion = true;
  while (m_workerRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// For a file that is found, true means that the conversion has started or that none is needed. A
// started one goes on after the return, driven by ConversionUpdate.
bool PresentationManager::ConvertPresentationToNewFormat(const std::string& fileName) {
  if (m_state == Playing) return false;
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const boost::filesystem::path path =
      library ? library->GetPathFromFilename(fileName) : boost::filesystem::path();
  if (path.empty()) {
    m_presentationIndex = 0;
    m_currentNarrationIndex = 0;
    ReloadViewerPodium();
    return m_state == Converting;
  }
  // The running conversion works on m_currentPresentation and its index, which a second one would
  // overwrite.
  if (m_state == Converting) {
    Print(LOG_ERROR, "A presentation is already being converted; '%s' waits", fileName.c_str());
    return false;
  }
  PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
  HUD* hud = m_core->GetHUD();
  // A file with neither narrations nor learning modules is taken as unreadable. One with learning
  // modules alone goes on and is finished below without the player.
  if (presentation.narrations.empty() && presentation.learningModules.empty()) {
    if (hud) hud->ShowWarning("Invalid or Corrupt Narration File", 3000);
    return false;
  }
  const int build = m_core->GetBuildNumber();
  // Build number zero switches the check off. Build 120 is refused for a file that needs 150; an
  // equal number passes.
  if (build != 0 && static_cast<uint32_t>(build) < presentation.header.minBuildNumber) {
    if (hud) hud->ShowWarning("Update Required", 3000);
    return false;
  }
  // The whole word: an enciphered presentation counts as converted.
  const uint16_t word = presentation.header.formatVersion;
  if (word >= 5) {
    Print(LOG_WARNING, "Presentation '%s' is already in new format",
          presentation.header.title.c_str());
    return true;
  }
  // From here on the members describe the file being converted. The checks come first, so a
  // refused file leaves the current presentation as it was.
  m_currentPresentation = std::move(presentation);
  m_currentFilePath = path;
  m_hasFile = true;
  ComputeNarrationDurations();
  // Files below version 3 without an item order get one entry per narration: three narrations give
  // three NarrationItem entries. An order that is already present is kept.
  if (word < 3 && m_currentPresentation.presentationOrder.empty())
    m_currentPresentation.presentationOrder.assign(m_currentPresentation.narrations.size(),
                                                   PresentationFile::NarrationItem);
  // Nothing has to be re-recorded, so the version is raised and the file stored at once, and
  // m_state never becomes Converting.
  if (m_currentPresentation.narrations.empty()) {
    m_currentPresentation.header.formatVersion = PresentationFileWriter::k_formatVersion;
    PresentationLibrary* writable = m_core->GetPresentationLibrary();
    if (!writable->UpdatePresentationFile(m_currentPresentation)) return false;
    Print(LOG_INFO, "No narrations to convert, so presentation is already converted");
    return true;
  }
  m_presentationIndex = 0;
  m_currentNarrationIndex = 0;
  // The state changes only after the player has taken the first item, so a refused start leaves it
  // as it was.
  if (!StartConvertingItem()) return false;
  m_state = Converting;
  ReloadViewerPodium();
  return true;
}

// Gives the item at m_currentNarrationIndex to the player. The result is false without a player,
// with an index out of range (a negative one becomes huge in the cast) or when the player refuses
// the item.
bool PresentationManager::StartConvertingItem() {
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const auto n = static_cast<size_t>(m_currentNarrationIndex);
  if (!player || n >= m_currentPresentation.narrations.size()) return false;
  // A copy: the item is replaced when its converted form comes back.
  const PresentationFile::Narration item = m_currentPresentation.narrations[n];
  return player->ConvertPresentationNarrationToNewFormat(item);
}

// Does nothing while the player is busy; an idle player means that the current item is done. It
// does not look at m_state, so it is meant to be called only while a conversion is running.
void PresentationManager::ConversionUpdate() {
  const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (player && player->GetState() != NarrationPlayer::Idle) return;
  // Moves on before the range test: with three items the index goes from 2 to 3 after the last
  // one, and control falls through to the storing below.
  ++m_currentNarrationIndex;
  if (static_cast<size_t>(m_currentNarrationIndex) < m_currentPresentation.narrations.size()) {
    if (!StartConvertingItem())
      FailConversion(
          "the narration '" +
          m_currentPresentation.narrations[size_t(m_currentNarrationIndex)].narrationName +
          "' cannot be converted");
    return;
  }
  // Every item converted: version 5, which also clears the encryption bit
  // (the library enciphers again only what carries it).
  m_currentPresentation.header.formatVersion = PresentationFileWriter::k_formatVersion;
  PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  if (!library || !library->UpdatePresentationFile(m_currentPresentation))
    Print(LOG_ERROR, "The converted presentation '%s' could not be stored; the old one stays",
          m_currentPresentation.header.title.c_str());
  // Set whether or not the file could be stored: Stopped is part of what the library worker counts
  // as idle, so one failed file does not hold up the rest.
  m_state = Stopped;
}

// Takes the converted item only if its name matches the one at the current index. It therefore has
// to be called before ConversionUpdate moves the index on.
void PresentationManager::UpdateCurrentNarration(const PresentationFile::Narration& item) {
  const auto n = static_cast<size_t>(m_currentNarrationIndex);
  if (n >= m_currentPresentation.narrations.size() ||
      m_currentPresentation.narrations[n].narrationName != item.narrationName) {
    Print(LOG_ERROR, "PresentationIndex out of sync, we shouldn't be here");
    return;
  }
  m_currentPresentation.narrations[n] = item;
}

// Acts only on a running conversion, so a late or repeated report changes nothing. The stored file
// is intact because the library is written only after the last item.
void PresentationManager::FailConversion(const std::string& why) {
  if (m_state != Converting) return;
  Print(LOG_ERROR, "The presentation '%s' was not converted (%s); the stored one stays",
        m_currentPresentation.header.title.c_str(), why.c_str());
  m_state = Stopped;
}

// Returns at once while a worker goes through the library. The names are collected here and copied
// into the task, so changes to the library during the run do not disturb its loops.
void PresentationManager::ConvertAllPresentationsToNewFormat() {
  if (m_convertingLibrary) return;
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  // Only playback is stopped here. Whatever else keeps the players busy is waited for by the
  // worker before its first file.
  if (m_state != Stopped || (player && player->GetState() != NarrationPlayer::Idle)) {
    if (player && (player->GetState() == NarrationPlayer::Playing ||
                   player->GetState() == NarrationPlayer::Paused))
      player->StopPlaying();
    if (m_state == Playing) StopPlaying(false);
  }
  const PresentationLibrary* presentations = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const NarrationLibrary* narrations = m_core ? m_core->GetNarrationLibrary() : nullptr;
  std::vector<std::string> files;
  if (presentations)
    for (const auto& entry : presentations->GetEntries()) files.push_back(entry.fileName);
  const std::vector<std::string> names =
      narrations ? narrations->GetFileNames() : std::vector<std::string>();
  m_convertingLibrary = true;
  m_cancelConversion = false;
  // Stays false until the first engine step has looked at both players, so the worker cannot start
  // on an old value.
  m_conversionIdle = false;
  m_conversionPercentage = 0.0f;
  m_conversionItem = 0;
  m_conversionItems = static_cast<int>(files.size() + names.size());
  Core* core = m_core;
  // One engine-thread step of the worker: closes open projects, runs the
  // call, then records whether both players are idle.
  auto onEngine = [this, core](std::function<void()> call) {
    // Shared between the worker and the task: after a cancel the worker stops waiting, and the
    // flag must still exist when the task sets it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    TaskManager::GetInstance()->AddMainThreadTask(
        new std::function<void()>([this, core, call, ran] {
          if (core->GetCurrentProject()) {
            core->CloseProjects();
            if (MenuStateMachine* menus = core->GetMenuStateMachine()) {
              menus->Reset();
              menus->PushStateOfKind(IState::MENU_MAIN);
            }
          }
          if (call) call();
          const NarrationPlayer* player = core->GetNarrationPlayer();
          // Recorded after the call and before `ran` is set, so the worker sees the value for this
          // step. It is false when a conversion has just started, and stays true when the file
          // needed none, so the worker goes straight on.
          m_conversionIdle =
              m_state == Stopped && (!player || player->GetState() == NarrationPlayer::Idle);
          *ran = true;
        }));
    // A cancel (or the player going away) ends the wait too.
    while (!*ran && !m_cancelConversion) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // Also returns on a cancel, so the loops test cancelled() right after it and before they start
  // another item.
  auto waitIdle = [this] {
    while (!m_conversionIdle && !m_cancelConversion)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Used after a full run and after a cancel alike, so 100 percent means that the run is over, not
  // that each item was converted. Clearing m_convertingLibrary is what permits the next run.
  auto finish = [this] {
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([this] {
      g_captureSampleRate = 48000;
      m_conversionPercentage = 100.0f;
      m_convertingLibrary = false;
    }));
  };
  // Set before the task is queued, so a destructor that runs before the worker starts already
  // waits for it.
  m_workerRunning = true;
  auto* task = new TaskManager::Task(
      [this, files, names, onEngine, waitIdle, finish](std::function<void()>&) {
        // Clears the flag on each way out, including the returns after a cancel. Being declared
        // first it is destroyed last, after the worker's other locals.
        struct Done {
          std::atomic<bool>& running;
          ~Done() { running = false; }
        } done{m_workerRunning};
        const int total = static_cast<int>(files.size() + names.size());
        // The rate of 12000 holds for the whole run, until `finish` puts 48000 back. This first
        // step also records whether the players are idle, which the first waitIdle needs.
        onEngine([] { g_captureSampleRate = 12000; });
        // Uses up the cancel request and does the closing work, so the caller only has to return.
        auto cancelled = [&] {
          if (!m_cancelConversion) return false;
          m_cancelConversion = false;
          finish();
          return true;
        };
        for (size_t i = 0; i < files.size(); ++i) {
          waitIdle();
          if (cancelled()) return;
          m_conversionItem = static_cast<int>(i + 1);
          {
            // A string cannot be replaced in one step, so whoever reads the name from another
            // thread has to hold the same mutex.
            std::lock_guard<std::mutex> lock(m_conversionMutex);
            m_conversionName = files[i];
          }
          // Counts the items before this one over both lists: with 3 files and 1 narration, the
          // third file starts at 50 percent and the narration at 75.
          m_conversionPercentage = static_cast<float>(i) * 100.0f / static_cast<float>(total);
          const std::string file = files[i];
          // The result is dropped: a file that is refused leaves the state Stopped, and the loop
          // goes on with the next one.
          onEngine([this, file] { ConvertPresentationToNewFormat(file); });
        }
        waitIdle();
        for (size_t j = 0; j < names.size(); ++j) {
          waitIdle();
          if (cancelled()) return;
          m_conversionItem = static_cast<int>(files.size() + j + 1);
          {
            std::lock_guard<std::mutex> lock(m_conversionMutex);
            m_conversionName = names[j] + ".vln";
          }
          m_conversionPercentage =
              static_cast<float>(files.size() + j) * 100.0f / static_cast<float>(total);
          const std::string name = names[j];
          // Library narrations go straight to the player and leave m_state alone, so here only the
          // player's state holds up the next item.
          onEngine([this, name] {
            if (NarrationPlayer* player = m_core->GetNarrationPlayer())
              player->ConvertNarrationToNewFormat(name);
          });
        }
        // The last item must be done before `finish` changes the capture rate back.
        waitIdle();
        finish();
      },
      "presentation library conversion");
  TaskManager::GetInstance()->AddTask(task);
}

// Joins the transcripts in order, numbering the segments through and shifting their end times by
// the durations before them. If the first has 2 segments and lasts 10 seconds, segment "0" of the
// second, ending at 1.5, becomes "2", ending at 11.5.
bool PresentationManager::MergeTranscripts(const std::vector<std::string>& transcripts,
                                           const std::vector<int>& durations,
                                           const std::string& output) {
  Json::Value merged(Json::objectValue);
  int segment = 0;
  double offset = 0.0;
  bool ok = true;
  for (size_t i = 0; i < transcripts.size(); ++i) {
    std::ifstream in(transcripts[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream source(text.str());
    if (!in || !Json::parseFromStream(builder, source, &parsed, &errors) || !parsed.isObject()) {
      Print(LOG_ERROR, "We failed to properly process subtitles for the narration");
      Print(LOG_ERROR, "The transcript '%s' cannot be read: %s", transcripts[i].c_str(),
            errors.c_str());
      // The result will be false, but the merge goes on: the other transcripts are still written,
      // and this one's duration still counts, so later times stay right.
      ok = false;
    } else {
      // Looks the segments up by number, and the first missing number ends the transcript. Walking
      // the members would give text order, with "10" before "2".
      for (int j = 0; parsed.isMember(std::to_string(j)); ++j) {
        const Json::Value& from = parsed[std::to_string(j)];
        Json::Value& to = merged[std::to_string(segment++)];
        to["text"] = from.get("text", "").asString();
        to["end"] = from.get("end", 0.0).asFloat() + offset;
      }
    }
    // A transcript without a matching duration adds nothing to the offset.
    offset += i < durations.size() ? durations[i] : 0;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << Json::writeString(writer, merged);
  // Closing flushes the rest of the text, so a write error such as a full disk may show only now;
  // the test has to come after it.
  out.close();
  if (!out) {
    Print(LOG_ERROR, "The transcript '%s' could not be written", output.c_str());
    return false;
  }
  return ok;
}

// True means that the work was queued, not that subtitles exist; the outcome is shown later as a
// message. The task exports the audio, has it transcribed and leaves one transcript for the title.
bool PresentationManager::GenerateSubtitles(const std::string& fileName) {
  const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr;
  const boost::filesystem::path path =
      library ? library->GetPathFromFilename(fileName) : boost::filesystem::path();
  // One run at a time, since the runs share their folders and the flag; the completion clears the
  // flag again.
  if (path.empty() || m_generatingSubtitles) {
    Print(LOG_ERROR, "No subtitles are generated for '%s'", fileName.c_str());
    return false;
  }
  const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
  const std::string title = presentation.header.title;
  try {
    // Called for its exception alone: a title that cannot be a file name ends the work before
    // paths are built from it.
    PresentationFileWriter::FileNameForTitle(title);  // names the audio and transcript files
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "No subtitles are generated: %s", error.what());
    return false;
  }
  const std::string input =
      SB::FileSystem::GetAbsolutePath("whisperInput", SB::Location::ProgramData).string();
  const std::string output =
      SB::FileSystem::GetAbsolutePath("whisperTranscriptions", SB::Location::ProgramData).string();
  boost::system::error_code error;
  boost::filesystem::create_directories(input, error);
  boost::filesystem::create_directories(output, error);
  HUD* hud = m_core->GetHUD();
  if (hud)
    hud->ShowMessage("We are generating subtitles for this presentation\nit may take a few minutes",
                     300000, true);
  // The shared pointer is copied into the task, so the runner lives until the task is finished.
  const std::shared_ptr<WhisperRunner> runner = m_core->GetWhisperRunner();
  m_generatingSubtitles = true;
  // The completion, on the engine thread: the message, then free again.
  auto finished = [this, hud](bool success) {
    return std::function<void()>([this, hud, success] {
      if (hud)
        hud->ShowMessage(success
                             ? "We are done generating subtitles"
                             : "We failed to generate subtitles.\nPlease contact us for support",
                         5000, true);
      m_generatingSubtitles = false;
    });
  };
  // The presentation and the paths are captured by value, so the worker is not affected when the
  // manager loads another presentation meanwhile.
  auto* task = new TaskManager::Task(
      [presentation, title, input, output, runner, finished](std::function<void()>& onDone) {
        bool success = runner != nullptr;
        if (success && (presentation.header.formatVersion & 0xFFFF) < 4) {
          // Older presentations keep the voice in their streams: one WAV of
          // the whole presentation, transcribed once.
          const std::string wav = input + "/" + title + ".wav";
          std::error_code ignored;
          std::filesystem::remove(wav, ignored);
          WaveWriter writer;
          if (!writer.WritePresentationAudio(presentation, std::wstring(wav.begin(), wav.end()),
                                             SB::Location::WorkingDir)) {
            Print(LOG_ERROR, "Failed to export presentation audio");
            success = false;
          } else {
            // The same name that the merged transcript gets below, so the result is found in one
            // place for either format.
            success = runner->TranscribeFile(wav, output + "/" + title + "Transcription.json");
          }
          onDone = finished(success);
          return;
        }
        std::vector<std::string> transcripts;
        std::vector<int> durations;
        // `success` is part of the condition, so the first failure keeps the remaining narrations
        // from being transcribed.
        for (size_t i = 0; success && i < presentation.narrations.size(); ++i) {
          const PresentationFile::Narration& item = presentation.narrations[i];
          // The index keeps the items apart: for the title "Heart" the first gives "Heart0.mp3",
          // "Heart0.wav" and "Heart0Transcription.json", while the merged file is
          // "HeartTranscription.json".
          const std::string base = title + std::to_string(i);
          const std::string mp3 = input + "/" + base + ".mp3";
          const std::string wav = input + "/" + base + ".wav";
          const std::string json = output + "/" + base + "Transcription.json";
          // Filled in step with `durations`, because MergeTranscripts pairs the two lists by
          // index.
          transcripts.push_back(json);
          durations.push_back(item.narrationDurationSeconds);
          const SB::FileHandle& audio = item.narrationAudioTrack;
          if (!audio.Valid() || audio.GetSize() == 0 || !audio.GetPointerConst()) {
            Print(LOG_ERROR,
                  "Audio recording for presentation named '%s' not found. Now playing "
                  "silently.",
                  title.c_str());
            success = false;
            break;
          }
          {
            std::ofstream out(mp3, std::ios::binary | std::ios::trunc);
            out.write(audio.GetPointerConst(), static_cast<std::streamsize>(audio.GetSize()));
            success = static_cast<bool>(out);
          }
          // The engine takes 16-bit PCM: the track's WAV form beside it.
          const SB::FileHandle pcm =
              success ? MP3Utils::ConvertMemoryFileToWAV(audio) : SB::FileHandle();
          if (success && pcm.Valid() && pcm.GetPointerConst()) {
            // The stream ends with this block, which closes the file before TranscribeFile reads
            // it.
            std::ofstream out(wav, std::ios::binary | std::ios::trunc);
            out.write(pcm.GetPointerConst(), static_cast<std::streamsize>(pcm.GetSize()));
            success = static_cast<bool>(out);
          } else {
            success = false;
          }
          success = success && runner->TranscribeFile(wav, json);
          std::error_code ignored;
          // Reached after a failed transcription as well, so the item's audio files do not stay
          // behind in the input folder.
          std::filesystem::remove(mp3, ignored);
          std::filesystem::remove(wav, ignored);
        }
        if (!success) {
          Print(LOG_ERROR, "Whisper didn't generate subtitles from an mp3 for some reason");
        } else {
          // Merged only when each narration was transcribed. The single transcripts are the input,
          // so they are deleted after this call and not before.
          success =
              MergeTranscripts(transcripts, durations, output + "/" + title + "Transcription.json");
          std::error_code ignored;
          for (const std::string& json : transcripts) std::filesystem::remove(json, ignored);
        }
        // Both ways out of the task set this. Without it m_generatingSubtitles would stay true and
        // later requests would be turned away.
        onDone = finished(success);
      },
      "presentation subtitles");
  TaskManager::GetInstance()->AddTask(task);
  return true;
}
