#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "Audio/WaveWriter.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/internal/SphinxDecoder.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTime.h"
#include "TaskManager/TaskManager.h"
#include "platform/EngineModules.h"

namespace {

// The wave file of the runner's writer, as a path on disk.
std::filesystem::path WhisperRunnerWavePath(const WaveWriter& writer) {
  const boost::filesystem::path full = SB::FileSystem::GetAbsolutePath(
      boost::filesystem::path(WStringToString(writer.GetFilePath())), writer.GetLocation());
  return std::filesystem::path(full.string());
}

// Makes the file (and its folder, 0700) before the writer opens it, so that
// the recording is never readable by others, not even while it is written.
// A file that is there already is emptied and narrowed to 0600; a link in
// its place is refused.
bool WhisperRunnerPrepareFile(const std::filesystem::path& path) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    ::chmod(path.parent_path().c_str(), 0700);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return narrowed;
}

// Only the runner's own file: whatever else took its name stays.
void WhisperRunnerRemoveFile(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
    std::filesystem::remove(path, error);
}

// The length in seconds of a PCM WAV file, from its "fmt " and "data"
// chunks wherever they stand; 0 when the file is no such WAV. A data chunk
// longer than the file (a writer that never came back to fill in the size)
// counts only the bytes there.
double WaveSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 0.0;
  const std::streamoff fileSize = in.tellg();
  in.seekg(0);
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return 0.0;
  auto u32 = [](const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  auto u16 = [](const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); };
  double frame = 0.0, rate = 0.0;
  unsigned char header[8];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    const uint32_t size = u32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) return 0.0;
      rate = u32(fmt + 4);
      frame = double(u16(fmt + 2)) * double(u16(fmt + 14)) / 8.0;
      in.seekg(std::streamoff(size) - 16 + (size & 1), std::ios::cur);
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (rate <= 0.0 || frame <= 0.0) return 0.0;
      const std::streamoff left = fileSize - in.tellg();
      const double bytes = double(std::min<std::streamoff>(left, std::streamoff(size)));
      return bytes / frame / rate;
    } else {
      in.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
    }
  }
  return 0.0;
}

}  // namespace

WhisperRunner::WhisperRunner(WaveWriter* writer, std::shared_ptr<SpeechToTextEngine> engine)
    : m_writer(writer), m_engine(std::move(engine)), m_loading(m_engine == nullptr) {}

void WhisperRunner::Stop() { m_stop = true; }

void WhisperRunner::LoadInBackground(std::shared_ptr<SpeechToTextEngine> engine) {
  SetEngine(nullptr);
  if (!engine) return;
  // The runner may go first: the task keeps only a weak reference to it.
  std::weak_ptr<WhisperRunner> runner = weak_from_this();
  auto* task = new TaskManager::Task(
      [runner, engine](std::function<void()>&) {
        const int64_t start = SB::GetTimeMilliseconds();
        engine->Load();
        Print(LOG_INFO, "Whisper Loading Time: %d",
              static_cast<int>(SB::GetTimeMilliseconds() - start));
        // A model that did not load answers every request with "".
        if (std::shared_ptr<WhisperRunner> alive = runner.lock()) alive->SetEngine(engine);
      },
      "speech model loading");
  TaskManager::GetInstance()->AddTask(task);
}

bool WhisperRunner::TranscribeFile(const std::string& inputPath, const std::string& outputPath) {
  // No runner script is started here: the file goes to the runner's own
  // engine (a 16-bit PCM WAV file in). An engine that answers with the
  // transcript itself (a JSON object of segments "0", "1", ... with "text"
  // and "end") has it written as it is; plain text becomes one segment that
  // ends with the audio.
  const std::shared_ptr<SpeechToTextEngine> engine = GetEngine();
  if (!engine || m_loading || m_stop) {
    Print(LOG_WARNING, "Transcribing %s to %s needs a loaded speech-to-text engine",
          inputPath.c_str(), outputPath.c_str());
    return false;
  }
  bool expected = false;
  for (int step = 0; !m_busy.compare_exchange_strong(expected, true); ++step) {
    expected = false;
    if (m_stop || step >= kBusyWaitSteps) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitStepMs));
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{m_busy};
  std::string text;
  if (!engine->Transcribe(inputPath, text)) return false;
  std::string transcript = text;
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{') {
    // The audio's length from the WAV's chunks: the data bytes over the
    // rate. Converters put other chunks (LIST and the like) before "data",
    // so no fixed offset holds it.
    const double seconds = WaveSeconds(inputPath);
    std::string escaped;
    for (char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
    }
    transcript =
        "{\"0\": {\"text\": \"" + escaped + "\", \"end\": " + std::to_string(seconds) + "}}";
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  out << transcript;
  out.close();
  if (!out) {
    Print(LOG_ERROR, "The transcript %s could not be written", outputPath.c_str());
    return false;
  }
  return true;
}

void WhisperRunner::DetachWriter() {
  std::lock_guard<std::mutex> lock(m_writerMutex);
  m_writer = nullptr;
}

void WhisperRunner::SetEngine(std::shared_ptr<SpeechToTextEngine> engine) {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  m_loading = engine == nullptr;
  m_engine = std::move(engine);
}

std::shared_ptr<SpeechToTextEngine> WhisperRunner::GetEngine() const {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  return m_engine;
}

std::string WhisperRunner::Transcribe(const std::string& inputName, bool wait, float* confidence) {
  if (confidence) *confidence = SpeechToTextEngine::kNoConfidence;
  if (m_stop) return {};
  // Busy and impatient, or still loading (never loaded without torch mode):
  // nothing is written.
  if (!wait && m_busy) return {};
  if (m_loading) return {};
  // Take the runner, testing and setting busy in one step: wait for an
  // earlier transcription to finish, for about five seconds at most.
  bool expected = false;
  for (int step = 0; !m_busy.compare_exchange_strong(expected, true); ++step) {
    expected = false;
    if (m_stop) return {};
    if (!wait || step >= kBusyWaitSteps) {
      Print(LOG_WARNING, "Speech to text is busy; \"%s\" is not transcribed", inputName.c_str());
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitStepMs));
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy = false; }
  } release{m_busy};

  std::filesystem::path path;
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(m_writerMutex);
    if (m_writer) {
      path = WhisperRunnerWavePath(*m_writer);
      written = WhisperRunnerPrepareFile(path) && m_writer->Write();
    }
  }
  if (!written) {
    if (!path.empty()) WhisperRunnerRemoveFile(path);
    VLERROR("Failed to write wave file for whisper inference");
    return {};
  }

  std::shared_ptr<SpeechToTextEngine> engine = GetEngine();
  std::string text;
  if (engine) {
    // The engine works on a thread of its own; this one polls, as the
    // engine may take seconds and the caller is a pool worker. A stopped
    // runner leaves the engine to finish alone and answers "" at once (the
    // engine's thread holds all it needs).
    struct Job {
      std::atomic<bool> done{false};
      bool ok = false;
      std::string text;
      float confidence = SpeechToTextEngine::kNoConfidence;
      std::string error;
    };
    auto job = std::make_shared<Job>();
    const auto started = std::chrono::steady_clock::now();
    std::thread([job, engine, wav = path.string()] {
      try {
        job->ok = engine->TranscribeScored(wav, job->text, job->confidence);
      } catch (const std::exception& error) {
        job->error = error.what();
      }
      // The recording is the user's voice: it does not outlive its text,
      // even when nobody waits for the text any more.
      WhisperRunnerRemoveFile(wav);
      job->done = true;
    }).detach();
    while (!job->done && !m_stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    if (!job->done) {
      Print(LOG_WARNING, "Speech to text stopped; \"%s\" is not transcribed", inputName.c_str());
      return {};
    }
    if (!job->error.empty())
      Print(LOG_ERROR, "Speech to text failed on \"%s\": %s", inputName.c_str(),
            job->error.c_str());
    if (job->ok) {
      text = job->text;
      if (confidence) *confidence = job->confidence;
    }
    Print(LOG_INFO, "Transcribed '%s' (confidence %.2f) in %f seconds", text.c_str(),
          job->ok ? job->confidence : SpeechToTextEngine::kNoConfidence,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  } else {
    Print(LOG_WARNING, "No speech-to-text engine; \"%s\" is not transcribed", inputName.c_str());
  }
  // The recording is the user's voice: it does not outlive its text.
  WhisperRunnerRemoveFile(path);
  return text;
}

// ---- PocketSphinx ----

// PocketSphinx itself is a module, loaded with the first decoder.
struct PocketSphinxEngine::Decoder {
  const SphinxDecoder::Calls* calls = nullptr;
  SphinxDecoder::Decoder* decoder = nullptr;
  ~Decoder() {
    if (decoder) calls->close(decoder);
  }
};

PocketSphinxEngine::PocketSphinxEngine(std::string modelDir) : m_modelDir(std::move(modelDir)) {
  if (m_modelDir.empty()) m_modelDir = VELMORA_POCKETSPHINX_MODELDIR;
}

PocketSphinxEngine::~PocketSphinxEngine() = default;

namespace {

uint32_t PocketSphinxU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t PocketSphinxU16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool PocketSphinxEngine::ReadWave(const std::string& path, std::vector<int16_t>& samples, int& rate,
                                  std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return false;
  }
  int channels = 0, bits = 0, format = 0;
  rate = 0;
  unsigned char header[8];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    const uint32_t size = PocketSphinxU32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) break;
      format = PocketSphinxU16(fmt);
      channels = PocketSphinxU16(fmt + 2);
      rate = static_cast<int>(PocketSphinxU32(fmt + 4));
      bits = PocketSphinxU16(fmt + 14);
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (format != 1 || bits != 16 || (channels != 1 && channels != 2) || rate <= 0) {
        error = "not 16-bit PCM mono or stereo";
        return false;
      }
      std::vector<int16_t> raw(size / 2);
      in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
      raw.resize(static_cast<size_t>(in.gcount()) / 2);
      samples.clear();
      if (channels == 1) {
        samples = std::move(raw);
      } else {
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
          samples.push_back(static_cast<int16_t>((int(raw[i]) + int(raw[i + 1])) / 2));
      }
      return true;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  error = "no audio data";
  return false;
}

bool PocketSphinxEngine::Transcribe(const std::string& wavPath, std::string& text) {
  text.clear();
  std::vector<int16_t> samples;
  int rate = 0;
  std::string error;
  if (!ReadWave(wavPath, samples, rate, error)) {
    Print(LOG_ERROR, "Speech to text cannot read %s: %s", wavPath.c_str(), error.c_str());
    return false;
  }
  if (!m_decoder) {
    auto decoder = std::make_unique<Decoder>();
    std::string why;
    const auto entry = Platform::FindEngineModuleEntry<SphinxDecoder::ModuleEntry>(
        SphinxDecoder::kModuleFile, SphinxDecoder::kModuleEntry, why);
    if (!entry) {
      Print(LOG_ERROR, "Speech to text is not available here: %s", why.c_str());
      return false;
    }
    decoder->calls = entry();
    const std::string hmm = m_modelDir + "/en-us/en-us";
    const std::string lm = m_modelDir + "/en-us/en-us.lm.bin";
    const std::string dict = m_modelDir + "/en-us/cmudict-en-us.dict";
    decoder->decoder = decoder->calls->open(hmm, lm, dict);
    if (!decoder->decoder) {
      Print(LOG_ERROR, "Speech to text: no PocketSphinx model in %s", m_modelDir.c_str());
      return false;
    }
    if (!m_phrases.empty()) {
      // A grammar of the phrases; only letters, apostrophes and spaces go
      // into it, so no phrase can change the grammar's own syntax.
      std::string grammar = "#JSGF V1.0;\ngrammar commands;\npublic <command> = ";
      bool first = true;
      for (const std::string& phrase : m_phrases) {
        std::string clean;
        for (char c : phrase)
          if ((c >= 'a' && c <= 'z') || c == '\'' || c == ' ') clean.push_back(c);
        if (clean.find_first_not_of(' ') == std::string::npos) continue;
        grammar += (first ? "" : " | ") + clean;
        first = false;
      }
      grammar += ";\n";
      if (first || !decoder->calls->useGrammar(decoder->decoder, grammar))
        Print(LOG_WARNING,
              "Speech to text: the command phrases are not usable; listening for "
              "any English instead");
    }
    m_decoder = std::move(decoder);
  }
  // The model hears 16 kHz.
  constexpr int kModelRate = 16000;
  std::vector<int16_t> audio;
  if (rate == kModelRate) {
    audio = std::move(samples);
  } else if (!samples.empty()) {
    const double step = double(rate) / kModelRate;
    const size_t count = static_cast<size_t>(double(samples.size()) / step);
    audio.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const double at = double(i) * step;
      const size_t k = static_cast<size_t>(at);
      const double f = at - double(k);
      const double next = k + 1 < samples.size() ? samples[k + 1] : samples[k];
      audio[i] = static_cast<int16_t>(samples[k] * (1.0 - f) + next * f);
    }
  }
  if (!m_decoder->calls->decode(m_decoder->decoder, audio.data(), audio.size(), text)) {
    Print(LOG_ERROR, "Speech to text could not decode %s", wavPath.c_str());
    return false;
  }
  return true;
}
