/*
 * Writes a raster as a PNG file, either before returning or as a pool task. Both public functions
 * refuse empty or multi-plane rasters, resolve the path and hand over to Write, which encodes in
 * memory, fills a partial file and renames it. Errors travel as text, an empty string meaning
 * success; one overload returns that text to the caller, the other logs it.
 */
#include "Capture/WritePngFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Capture/PngEncoder.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace {

// Empty on success, else what went wrong.
std::string Write(const Raster& raster, const std::string& path, SB::PngEncodeWork work) {
  const Raster::DataType type = raster.GetDataType();
  // Narrower than EncodePng, which also has a colour type for two channels.
  if (type != Raster::R8 && type != Raster::RGB8 && type != Raster::RGBA8)
    return "only 8-bit grey, RGB and RGBA pictures are written";
  // Rows are read as packed, and 0 lets the encoder choose its thread count.
  const std::string bytes = SB::EncodePng(raster, false, 0, work);
  if (bytes.empty()) return "the picture could not be encoded";
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return std::strerror(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Kept at once, because the flush and the close below may overwrite errno.
  const int writeError = errno;
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  // The rename is tried only after write, flush and close all succeeded, so an existing picture is
  // not replaced by a cut-off one.
  if (!written || !flushed || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
    // The text is copied before std::remove, which may change errno itself.
    const std::string error = std::strerror(written ? errno : writeError);
    std::remove(partial.c_str());
    return error;
  }
  return {};
}

// The file's absolute path; empty when the location has none. A working
// directory path is taken as given (the file need not exist yet).
std::string Resolve(const std::string& fileName, SB::Location::Type location) {
  if (location == SB::Location::WorkingDir) return std::filesystem::absolute(fileName).string();
  return SB::FileSystem::GetAbsolutePath(fileName, location).string();
}

}  // namespace

// Runs entirely on the calling thread and logs nothing itself; `error` is overwritten in every
// case and ends up empty on success.
bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  std::string& error, SB::PngEncodeWork work) {
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0) {
    error = "the picture is empty or has more than one plane";
    return false;
  }
  const std::string path = Resolve(fileName, location);
  error = path.empty() ? "the location has no folder for it" : Write(raster, path, work);
  return error.empty();
}

bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  bool async) {
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0) {
    Print(LOG_WARNING, "PNG %s: the picture is empty or has more than one plane", fileName.c_str());
    return false;
  }
  // Resolved before queueing, so a later change of the working directory does not move the file.
  const std::string path = Resolve(fileName, location);
  if (path.empty()) {
    Print(LOG_WARNING, "PNG %s: the location has no folder for it", fileName.c_str());
    return false;
  }
  if (!async) {
    const std::string error = Write(raster, path, SB::PngEncodeWork::Foreground);
    if (!error.empty())
      Print(LOG_WARNING, "PNG %s could not be written: %s", path.c_str(), error.c_str());
    return error.empty();
  }
  // The task may run after the caller's raster is gone. Copies share their pixels, so these should
  // stay unchanged until the file is written.
  auto copy = std::make_shared<Raster>(raster);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [copy, path](std::function<void()>&) {
        // The caller already got true when the task was queued, so the outcome is told only in the
        // log.
        const std::string error = Write(*copy, path, SB::PngEncodeWork::Background);
        if (!error.empty())
          Print(LOG_WARNING, "PNG %s could not be written: %s", path.c_str(), error.c_str());
        else
          Print(LOG_INFO, "Saved picture %s", path.c_str());
      },
      "write PNG"));
  return true;
}
