#pragma once
// The SlideBook read library's reader object as the SlideBook reader uses it:
// an object made by III_NewSBReadFile whose operations are called through
// its table by position. The positions the reader does not use are kept as
// placeholders so that every used operation stays at its place. Declared
// here from what the reader relies on; the library (or a stand-in with the
// same table) is loaded from the setting "slideBookLibraryPath".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/VendorLibraries/SharedLibrary.h"

class IIISBReadFile {
 public:
  virtual void Release() = 0;                    // 0
  virtual bool IsOpen() = 0;                     // 1
  virtual void Unused2() = 0;                    // 2
  virtual void Unused3() = 0;                    // 3
  virtual void Unused4() = 0;                    // 4
  virtual void Unused5() = 0;                    // 5
  virtual void Unused6() = 0;                    // 6
  virtual void Unused7() = 0;                    // 7
  virtual void Unused8() = 0;                    // 8
  virtual int32_t GetNumCaptures() = 0;          // 9
  virtual void Unused10() = 0;                   // 10
  virtual int32_t GetNumPositions(int32_t capture) = 0;   // 11
  virtual int32_t GetNumXColumns(int32_t capture) = 0;    // 12
  virtual int32_t GetNumYRows(int32_t capture) = 0;       // 13
  virtual int32_t GetNumPlanes(int32_t capture) = 0;      // 14
  virtual int32_t GetNumTimepoints(int32_t capture) = 0;  // 15
  virtual int32_t GetNumChannels(int32_t capture) = 0;    // 16
  virtual void Unused17() = 0;                            // 17
  virtual void GetVoxelSize(int32_t capture, float* x, float* y, float* z) = 0;  // 18
  virtual void Unused19() = 0;  // 19
  virtual void Unused20() = 0;  // 20
  virtual void Unused21() = 0;  // 21
  virtual void Unused22() = 0;  // 22
  virtual void Unused23() = 0;  // 23
  virtual void Unused24() = 0;  // 24
  virtual int32_t GetChannelName(char* buffer, int32_t capture, int32_t channel) = 0;  // 25
  virtual uint16_t GetDisplayLow(int32_t capture, int32_t channel) = 0;               // 26
  virtual uint16_t GetDisplayHigh(int32_t capture, int32_t channel) = 0;              // 27
  virtual float GetContrast(int32_t capture, int32_t channel) = 0;                    // 28
  virtual void Unused29() = 0;                                                        // 29
  virtual void Unused30() = 0;                                                        // 30
  virtual int32_t GetCaptureName(char* buffer, int32_t capture) = 0;                  // 31
  virtual int32_t GetCaptureComments(char* buffer, int32_t capture) = 0;              // 32
  virtual int32_t GetCaptureDate(char* buffer, int32_t capture) = 0;                  // 33
  virtual void Unused34() = 0;                                                        // 34
  virtual void Unused35() = 0;                                                        // 35
  virtual bool ReadImagePlaneBuf(uint16_t* buffer, int32_t capture, int32_t position,
                                 int32_t timepoint, uint16_t plane, int32_t channel) = 0;  // 36

 protected:
  ~IIISBReadFile() = default;  // released through Release()
};

extern "C" {
typedef IIISBReadFile* (*III_NewSBReadFile_t)(const char* path, int32_t flags);
}

namespace Platform {

struct SlideBookLibrary {
  III_NewSBReadFile_t NewSBReadFile = nullptr;
  std::shared_ptr<SharedLibrary> library;

  static std::shared_ptr<const SlideBookLibrary> Load(const std::string& path, std::string& why);
};

}  // namespace Platform
