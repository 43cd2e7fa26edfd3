#pragma once
// The calls of the ND2 read library that the ND2 reader makes, as a C
// interface of our own: the library (or a stand-in with the same calls) is
// loaded from the setting "nd2LibraryPath".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/VendorLibraries/SharedLibrary.h"

extern "C" {

typedef void* LIMFILEHANDLE;

// One picture: the library fills the geometry and owns pImageData between
// Lim_InitPicture and Lim_DestroyPicture. Rows are uiWidthBytes apart.
struct LIMPICTURE {
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiBitsPerComp;
  uint32_t uiComponents;
  size_t uiWidthBytes;
  size_t uiSize;
  void* pImageData;
};

typedef LIMFILEHANDLE (*Lim_FileOpenForReadUtf8_t)(const char* path);
typedef char* (*Lim_FileGetAttributes_t)(LIMFILEHANDLE file);
typedef char* (*Lim_FileGetMetadata_t)(LIMFILEHANDLE file);
typedef void (*Lim_FileFreeString_t)(char* text);
typedef uint32_t (*Lim_FileGetCoordSize_t)(LIMFILEHANDLE file);
typedef uint32_t (*Lim_FileGetCoordInfo_t)(LIMFILEHANDLE file, uint32_t coord, char* type,
                                           size_t typeSize);
typedef size_t (*Lim_InitPicture_t)(LIMPICTURE* picture, uint32_t width, uint32_t height,
                                    uint32_t bitsPerComponent, uint32_t components);
// 0 when the picture was filled.
typedef int32_t (*Lim_FileGetImageData_t)(LIMFILEHANDLE file, uint32_t sequenceIndex,
                                         LIMPICTURE* picture);
typedef void (*Lim_DestroyPicture_t)(LIMPICTURE* picture);
typedef void (*Lim_FileClose_t)(LIMFILEHANDLE file);
}

namespace Platform {

struct Nd2Library {
  Lim_FileOpenForReadUtf8_t FileOpenForReadUtf8 = nullptr;
  Lim_FileGetAttributes_t FileGetAttributes = nullptr;
  Lim_FileGetMetadata_t FileGetMetadata = nullptr;
  Lim_FileFreeString_t FileFreeString = nullptr;
  Lim_FileGetCoordSize_t FileGetCoordSize = nullptr;
  Lim_FileGetCoordInfo_t FileGetCoordInfo = nullptr;
  Lim_InitPicture_t InitPicture = nullptr;
  Lim_FileGetImageData_t FileGetImageData = nullptr;
  Lim_DestroyPicture_t DestroyPicture = nullptr;
  Lim_FileClose_t FileClose = nullptr;
  std::shared_ptr<SharedLibrary> library;  // keeps the code loaded

  // Loads the library at `path` and binds every call; null with `why`.
  static std::shared_ptr<const Nd2Library> Load(const std::string& path, std::string& why);
};

}  // namespace Platform
