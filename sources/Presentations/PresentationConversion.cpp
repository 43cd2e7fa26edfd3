// Presentations of older formats brought to format 5: the narration player
// re-records each narration item in turn; the library worker converts the
// whole library. The worker only waits and sets the progress; everything
// that touches the players, the projects or the menus runs on the engine
// thread as a main-thread task.

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "Audio/AudioDeviceSelector.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationFileWriter.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"

PresentationManager::~PresentationManager() {
  if (!m_workerRunning) return;
  m_cancelConversion = true;
  while (m_workerRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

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
  if (m_state == Converting) {
    Print(LOG_ERROR, "A presentation is already being converted; '%s' waits", fileName.c_str());
    return false;
  }
  PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
  HUD* hud = m_core->GetHUD();
  if (presentation.narrations.empty() && presentation.learningModules.empty()) {
    if (hud) hud->ShowWarning("Invalid or Corrupt Narration File", 3000);
    return false;
  }
  const int build = m_core->GetBuildNumber();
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
  m_currentPresentation = std::move(presentation);
  m_currentFilePath = path;
  m_hasFile = true;
  ComputeNarrationDurations();
  if (word < 3 && m_currentPresentation.presentationOrder.empty())
    m_currentPresentation.presentationOrder.assign(m_currentPresentation.narrations.size(),
                                                   PresentationFile::NarrationItem);
  if (m_currentPresentation.narrations.empty()) {
    m_currentPresentation.header.formatVersion = PresentationFileWriter::k_formatVersion;
    PresentationLibrary* writable = m_core->GetPresentationLibrary();
    if (!writable->UpdatePresentationFile(m_currentPresentation)) return false;
    Print(LOG_INFO, "No narrations to convert, so presentation is already converted");
    return true;
  }
  m_presentationIndex = 0;
  m_currentNarrationIndex = 0;
  if (!StartConvertingItem()) return false;
  m_state = Converting;
  ReloadViewerPodium();
  return true;
}

bool PresentationManager::StartConvertingItem() {
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  const auto n = static_cast<size_t>(m_currentNarrationIndex);
  if (!player || n >= m_currentPresentation.narrations.size()) return false;
  // A copy: the item is replaced when its converted form comes back.
  const PresentationFile::Narration item = m_currentPresentation.narrations[n];
  return player->ConvertPresentationNarrationToNewFormat(item);
}

void PresentationManager::ConversionUpdate() {
  const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (player && player->GetState() != NarrationPlayer::Idle) return;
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
  m_state = Stopped;
}

void PresentationManager::UpdateCurrentNarration(const PresentationFile::Narration& item) {
  const auto n = static_cast<size_t>(m_currentNarrationIndex);
  if (n >= m_currentPresentation.narrations.size() ||
      m_currentPresentation.narrations[n].narrationName != item.narrationName) {
    Print(LOG_ERROR, "PresentationIndex out of sync, we shouldn't be here");
    return;
  }
  m_currentPresentation.narrations[n] = item;
}

void PresentationManager::FailConversion(const std::string& why) {
  if (m_state != Converting) return;
  Print(LOG_ERROR, "The presentation '%s' was not converted (%s); the stored one stays",
        m_currentPresentation.header.title.c_str(), why.c_str());
  m_state = Stopped;
}

void PresentationManager::ConvertAllPresentationsToNewFormat() {
  if (m_convertingLibrary) return;
  NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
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
  m_conversionIdle = false;
  m_conversionPercentage = 0.0f;
  m_conversionItem = 0;
  m_conversionItems = static_cast<int>(files.size() + names.size());
  Core* core = m_core;
  // One engine-thread step of the worker: closes open projects, runs the
  // call, then records whether both players are idle.
  auto onEngine = [this, core](std::function<void()> call) {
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
          m_conversionIdle =
              m_state == Stopped && (!player || player->GetState() == NarrationPlayer::Idle);
          *ran = true;
        }));
    // A cancel (or the player going away) ends the wait too.
    while (!*ran && !m_cancelConversion) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto waitIdle = [this] {
    while (!m_conversionIdle && !m_cancelConversion)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto finish = [this] {
    TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([this] {
      g_captureSampleRate = 48000;
      m_conversionPercentage = 100.0f;
      m_convertingLibrary = false;
    }));
  };
  m_workerRunning = true;
  auto* task = new TaskManager::Task(
      [this, files, names, onEngine, waitIdle, finish](std::function<void()>&) {
        struct Done {
          std::atomic<bool>& running;
          ~Done() { running = false; }
        } done{m_workerRunning};
        const int total = static_cast<int>(files.size() + names.size());
        onEngine([] { g_captureSampleRate = 12000; });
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
            std::lock_guard<std::mutex> lock(m_conversionMutex);
            m_conversionName = files[i];
          }
          m_conversionPercentage = static_cast<float>(i) * 100.0f / static_cast<float>(total);
          const std::string file = files[i];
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
          onEngine([this, name] {
            if (NarrationPlayer* player = m_core->GetNarrationPlayer())
              player->ConvertNarrationToNewFormat(name);
          });
        }
        waitIdle();
        finish();
      },
      "presentation library conversion");
  TaskManager::GetInstance()->AddTask(task);
}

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
      ok = false;
    } else {
      for (int j = 0; parsed.isMember(std::to_string(j)); ++j) {
        const Json::Value& from = parsed[std::to_string(j)];
        Json::Value& to = merged[std::to_string(segment++)];
        to["text"] = from.get("text", "").asString();
        to["end"] = from.get("end", 0.0).asFloat() + offset;
      }
    }
    offset += i < durations.size() ? durations[i] : 0;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << Json::writeString(writer, merged);
  out.close();
  if (!out) {
    Print(LOG_ERROR, "The transcript '%s' could not be written", output.c_str());
    return false;
  }
  return ok;
}
