// Saves the render schemes of the main volume project to a shader settings
// file, and applies such a file to it. The render schemes are read and
// replaced only on the engine thread, which renders with them every frame;
// the file is read and written on the calling thread.

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Core/Core.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "IPC/internal/EngineThreadWithin.h"
#include "IPC/internal/IPCCommands.h"
#include "IPC/internal/ShaderSettingsFile.h"
#include "Online/WholeFileReplace.h"
#include "Projects/VoxelProject.h"

using namespace IPCDetail;

namespace {

// Default of the wait for the engine thread to take the work up.
constexpr int kShaderSettingsWaitSecondsDefault = 30;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

RenderSchemes* MainRenderSchemes(Core* core) {
  VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  return project ? project->GetRenderSchemes() : nullptr;
}

enum class FileKind { Missing, Regular, Other };

// What the path names, following links. A path with a NUL would name
// another file than the one the peer wrote, so it names nothing here.
FileKind KindOf(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return FileKind::Other;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? FileKind::Missing : FileKind::Other;
  return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
}

// The whole file, when it is a regular file of at most the size a shader
// settings file may have.
bool ReadSmallFile(const std::string& path, std::string& bytes, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "it cannot be opened";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    why = "it cannot be read";
    return false;
  }
  if (static_cast<uint64_t>(size) > kShaderSettingsFileMaxBytes) {
    why = "it is larger than a shader settings file may be";
    return false;
  }
  in.seekg(0);
  bytes.assign(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(bytes.data(), size)) {
    why = "it could not be read whole";
    return false;
  }
  return true;
}

std::chrono::milliseconds Limit() {
  return WaitLimit("ipcShaderSettingsWaitSeconds", kShaderSettingsWaitSecondsDefault);
}

}  // namespace

void ExportShaderSettingsCommand::Execute(const void* data, size_t size) {
  const std::string path = PayloadText(data, size);
  struct Exported {
    bool project = false;
    std::string bytes;
  };
  auto exported = std::make_shared<Exported>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<IPCCommand> self = shared_from_this();
  // Serialised on the engine thread; this thread waits for the bytes and
  // ends the command.
  RunOnEngineThread(self, [exported, done](IPCCommand& command) {
    if (RenderSchemes* schemes = MainRenderSchemes(command.GetCore())) {
      exported->project = true;
      exported->bytes = EncodeShaderSettingsFile(schemes->Serialize());
    }
    done->store(true);
  });
  const auto limit = Limit();
  if (!WaitUntil(
          *this, [&done] { return done->load(); }, std::chrono::milliseconds(10), limit)) {
    if (!IsAbandoned())
      PushMessage("Shader settings were not exported: the engine did not answer within " +
                  std::to_string(limit.count() / 1000) + " seconds.");
    Finish();
    return;
  }
  if (!exported->project) {
    PushMessage("Cannot export shader settings because no project is open.");
    Finish();
    return;
  }
  const std::string cannotOpen = "Could not open file " + Quoted(path) + " for writing.";
  const FileKind kind = KindOf(path);
  if (kind == FileKind::Other) {
    PushMessage(cannotOpen);
    Finish();
    return;
  }
  if (kind == FileKind::Regular) {
    // Only an earlier export is replaced: the peer may name any file.
    std::string old, why;
    Json::Value document;
    if (!ReadSmallFile(path, old, why) || !DecodeShaderSettingsFile(old, document, why)) {
      PushMessage("Did not replace " + Quoted(path) + ": it is not a shader settings file.");
      Finish();
      return;
    }
  }
  std::string error;
  if (!WebUtils::ReplaceFileWhole(path, exported->bytes, 0644, error)) {
    PushMessage(cannotOpen);
    Finish();
    return;
  }
  PushMessage("Exported shader settings to " + Quoted(path) + ".");
  Finish();
}

void ImportShaderSettingsCommand::Execute(const void* data, size_t size) {
  const std::string path = PayloadText(data, size);
  // Read here, applied (or not) on the engine thread, which first tells
  // whether there is a project at all.
  struct Read {
    bool file = false;
    bool decoded = false;
    std::string why;
    Json::Value document;
  };
  auto read = std::make_shared<Read>();
  if (KindOf(path) == FileKind::Regular) {
    read->file = true;
    std::string bytes;
    read->decoded = ReadSmallFile(path, bytes, read->why) &&
                    DecodeShaderSettingsFile(bytes, read->document, read->why);
  }
  const auto limit = Limit();
  RunOnEngineThreadWithin(
      shared_from_this(),
      [read, path](IPCCommand& command) {
        RenderSchemes* schemes = MainRenderSchemes(command.GetCore());
        if (!schemes) {
          command.PushMessage("Cannot import shader settings because no project is open.");
        } else if (!read->file) {
          command.PushMessage("Could not open shader settings JSON file at " + Quoted(path) + ".");
        } else if (!read->decoded) {
          command.PushMessage("Shader settings were not loaded from " + Quoted(path) + ": " +
                              read->why + ".");
        } else if (!schemes->Deserialize(read->document)) {
          command.PushMessage("Shader settings were not loaded from " + Quoted(path) +
                              ": it does not hold render settings.");
        } else {
          command.PushMessage("Loaded shader settings from " + Quoted(path) + ".");
        }
        command.Finish();
      },
      limit,
      [limit](IPCCommand& command) {
        command.PushMessage("Shader settings were not imported: the engine did not answer within " +
                            std::to_string(limit.count() / 1000) + " seconds.");
        command.Finish();
      });
}
