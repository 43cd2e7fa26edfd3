/*
 * Turns a library path into a table of typed function pointers for each of two vendor readers.
 * Each Load opens the library through SharedLibrary, puts the handle in a new table and binds by
 * symbol name, so a caller gets either a complete table or null with the reason in `why`.
 */
#include "platform/VendorLibraries/Nd2ReadSdk.h"

namespace Platform {

std::shared_ptr<const Nd2Library> Nd2Library::Load(const std::string& path, std::string& why) {
  auto library = SharedLibrary::Load(path, why);
  if (!library) return nullptr;
  auto calls = std::make_shared<Nd2Library>();
  // The table shares ownership of the library, so its pointers stay callable as long as the table
  // lives. When a bind fails, both are released on return.
  calls->library = library;
  // The chain stops at the first symbol that is missing, so `why` names that one.
  if (!library->Bind(calls->FileOpenForReadUtf8, "Lim_FileOpenForReadUtf8", why) ||
      !library->Bind(calls->FileGetAttributes, "Lim_FileGetAttributes", why) ||
      !library->Bind(calls->FileGetMetadata, "Lim_FileGetMetadata", why) ||
      !library->Bind(calls->FileFreeString, "Lim_FileFreeString", why) ||
      !library->Bind(calls->FileGetCoordSize, "Lim_FileGetCoordSize", why) ||
      !library->Bind(calls->FileGetCoordInfo, "Lim_FileGetCoordInfo", why) ||
      !library->Bind(calls->InitPicture, "Lim_InitPicture", why) ||
      !library->Bind(calls->FileGetImageData, "Lim_FileGetImageData", why) ||
      !library->Bind(calls->DestroyPicture, "Lim_DestroyPicture", why) ||
      !library->Bind(calls->FileClose, "Lim_FileClose", why)) {
    return nullptr;
  }
  return calls;
}

}  // namespace Platform

#include "platform/VendorLibraries/SBReadFile.h"

namespace Platform {

std::shared_ptr<const SlideBookLibrary> SlideBookLibrary::Load(const std::string& path,
                                                               std::string& why) {
  auto library = SharedLibrary::Load(path, why);
  if (!library) return nullptr;
  auto calls = std::make_shared<SlideBookLibrary>();
  calls->library = library;
  // One factory symbol is enough, since the other operations are reached through the virtual table
  // of the object it makes.
  if (!library->Bind(calls->NewSBReadFile, "III_NewSBReadFile", why)) return nullptr;
  return calls;
}

}  // namespace Platform
