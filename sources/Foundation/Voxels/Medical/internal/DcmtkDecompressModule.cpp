// DCMTK's JPEG decoders and the decompressed copy of a DICOM file: a module
// of its own (see DcmtkDecompress.h).
#include "Foundation/Voxels/Medical/internal/DcmtkDecompress.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include <mutex>
#include <type_traits>

namespace DcmtkDecompress {

namespace {
std::mutex& RegistrationMutex() {
  static std::mutex mutex;
  return mutex;
}
bool g_registered = false;  // guarded by RegistrationMutex()

// The lock is held across the DCMTK call, so a second caller waits and then finds the flag set,
// and DCMTK sees one registration until CleanupDecoders clears it.
void RegisterDecoders() {
  std::lock_guard<std::mutex> lock(RegistrationMutex());
  if (g_registered) return;
  DJDecoderRegistration::registerCodecs();
  g_registered = true;
}

void CleanupDecoders() {
  std::lock_guard<std::mutex> lock(RegistrationMutex());
  if (!g_registered) return;
  DJDecoderRegistration::cleanup();
  g_registered = false;
}

// Returns an empty string on success and otherwise the reason, so callers must test for emptiness.
std::string Decompress(const std::string& source, const std::string& target) {
  DcmFileFormat file;
  OFCondition status =
      file.loadFile(source.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
  if (status.bad()) return std::string("DCMTK cannot load it: ") + status.text();
  DcmDataset* dataset = file.getDataset();
  if (dataset == nullptr) return "DCMTK found no data set in it";
  // The returned condition is not kept; canWriteXfer below decides whether the data set can be
  // written as explicit little endian.
  dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
  if (!dataset->canWriteXfer(EXS_LittleEndianExplicit)) {
    bool registered = false;
    {
      // Locks only to read the flag, which selects the wording of the message; decoding itself
      // runs without this mutex.
      std::lock_guard<std::mutex> lock(RegistrationMutex());
      registered = g_registered;
    }
    return registered ? "no registered decoder can decompress it"
                      : "no registered decoder can decompress it (the JPEG decoders are not "
                        "registered)";
  }
  status = file.saveFile(target.c_str(), EXS_LittleEndianExplicit, EET_UndefinedLength,
                         EGL_recalcGL, EPD_noChange);
  if (status.bad())
    return std::string("DCMTK cannot write its decompressed copy: ") + status.text();
  return std::string();
}

}  // namespace

}  // namespace DcmtkDecompress

extern "C" __attribute__((visibility("default"))) const DcmtkDecompress::Calls*
VelmoraDcmtkDecompress() {
  using namespace DcmtkDecompress;
  // Static, so the returned pointer stays valid after the call. The initializers are positional
  // and must follow the field order of Calls.
  static const Calls calls{&RegisterDecoders, &CleanupDecoders, &Decompress};
  return &calls;
}

// The loader finds this function by name and calls it as a ModuleEntry, so a changed signature has
// to fail here, at compile time.
static_assert(std::is_same_v<decltype(&VelmoraDcmtkDecompress), DcmtkDecompress::ModuleEntry>);
