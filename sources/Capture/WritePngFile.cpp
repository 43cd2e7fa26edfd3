#include "Capture/WritePngFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <png.h>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace {

// Empty on success, else what went wrong.
std::string Write(const Raster& raster, const std::string& path) {
  // Fixed before setjmp, so libpng's longjmp cannot leave it half-written.
  const int colourType = [&raster] {
    switch (raster.GetDataType()) {
      case Raster::R8: return PNG_COLOR_TYPE_GRAY;
      case Raster::RGB8: return PNG_COLOR_TYPE_RGB;
      case Raster::RGBA8: return PNG_COLOR_TYPE_RGBA;
      default: return -1;
    }
  }();
  if (colourType < 0) return "only 8-bit grey, RGB and RGBA pictures are written";
  const glm::ivec3 size = raster.GetSize();
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return std::strerror(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(partial.c_str());
    return "libpng could not encode the picture";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size.x), static_cast<png_uint_32>(size.y), 8,
               colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size.y; ++y)
    png_write_row(png, const_cast<png_bytep>(raster.GetScanLinePtr(y, 0, false)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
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

bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  std::string& error) {
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0) {
    error = "the picture is empty or has more than one plane";
    return false;
  }
  const std::string path = Resolve(fileName, location);
  error = path.empty() ? "the location has no folder for it" : Write(raster, path);
  return error.empty();
}

bool WritePngFile(const Raster& raster, const std::string& fileName, SB::Location::Type location,
                  bool async) {
  const glm::ivec3 size = raster.GetSize();
  if (!raster.Valid() || size.z != 1 || size.x <= 0 || size.y <= 0) {
    Print(LOG_WARNING, "PNG %s: the picture is empty or has more than one plane", fileName.c_str());
    return false;
  }
  const std::string path = Resolve(fileName, location);
  if (path.empty()) {
    Print(LOG_WARNING, "PNG %s: the location has no folder for it", fileName.c_str());
    return false;
  }
  if (!async) {
    const std::string error = Write(raster, path);
    if (!error.empty())
      Print(LOG_WARNING, "PNG %s could not be written: %s", path.c_str(), error.c_str());
    return error.empty();
  }
  auto copy = std::make_shared<Raster>(raster);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [copy, path](std::function<void()>&) {
        const std::string error = Write(*copy, path);
        if (!error.empty())
          Print(LOG_WARNING, "PNG %s could not be written: %s", path.c_str(), error.c_str());
        else
          Print(LOG_INFO, "Saved picture %s", path.c_str());
      },
      "write PNG"));
  return true;
}
