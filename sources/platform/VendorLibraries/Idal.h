#pragma once
// The calls of the OIR image-access library that the OIR reader and its
// metadata readers make, as a C interface of our own: every call returns an
// int32 result code (0: success), handles are opaque 64-bit values, names
// and paths are NUL-terminated UTF-16 strings. The library (or a stand-in
// with the same calls) is loaded from the setting "oirLibraryPath".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/VendorLibraries/SharedLibrary.h"

extern "C" {

typedef uint64_t IDA_HANDLE;

// One (attribute name, value) pair of a property condition.
struct IDA_CONDITION_PAIR {
  const char16_t* name;
  const char16_t* value;
};
// A property condition: `count` pairs (the readers pass none or one).
struct IDA_CONDITION {
  int32_t count;
  int32_t padding;
  const IDA_CONDITION_PAIR* pairs;
};
// One attribute value: the first 8 bytes are the library's own; the last 8
// hold a string pointer, a double, an int32, two int32 or an 8-byte integer.
struct IDA_VALUE {
  uint64_t reserved;
  union {
    const char16_t* text;
    double real;
    int32_t integer;
    struct {
      int32_t x;
      int32_t y;
    } pair;
    int64_t wide;
  } value;
};
static_assert(sizeof(IDA_VALUE) == 16, "a value record is 16 bytes");

// One axis position of an image request: axis kind (0 TIMELAPSE, 1 ZSTACK,
// 2 LAMBDA) and the index on that axis.
struct OirAxisPosition {
  int32_t axis;
  int32_t padding;
  int64_t index;
};
static_assert(sizeof(OirAxisPosition) == 16, "an axis position is 16 bytes");

struct IDA_RECT {
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
};

typedef int32_t (*Ida_Initialize_t)(int32_t flags);
typedef int32_t (*Ida_Terminate_t)();
typedef int32_t (*Ida_GetAccessor_t)(const char16_t* path, IDA_HANDLE* accessor);
typedef int32_t (*Ida_Connect_t)(IDA_HANDLE accessor);
typedef int32_t (*Ida_Open_t)(IDA_HANDLE accessor, const char16_t* path, int32_t mode,
                              IDA_HANDLE* image);
typedef int32_t (*Ida_GetNumOfGroups_t)(IDA_HANDLE accessor, IDA_HANDLE image, int32_t* count);
typedef int32_t (*Ida_GetGroup_t)(IDA_HANDLE accessor, IDA_HANDLE image, int32_t index,
                                  IDA_HANDLE* group);
typedef int32_t (*Ida_GetNumOfLevels_t)(IDA_HANDLE accessor, IDA_HANDLE group, int32_t* count);
typedef int32_t (*Ida_GetNumOfArea_t)(IDA_HANDLE accessor, IDA_HANDLE group, int32_t level,
                                      int32_t* count);
typedef int32_t (*Ida_GetArea_t)(IDA_HANDLE accessor, IDA_HANDLE group, int32_t level,
                                 int32_t index, IDA_HANDLE* area);
typedef int32_t (*Ida_GetAreaProperty_t)(IDA_HANDLE accessor, IDA_HANDLE area,
                                         const char16_t* name, const IDA_CONDITION* condition,
                                         IDA_HANDLE* property);
typedef int32_t (*Ida_GetPropertyValue_t)(IDA_HANDLE accessor, IDA_HANDLE property,
                                          const char16_t* attribute, IDA_VALUE* values,
                                          int32_t capacity, int32_t* count);
typedef int32_t (*Ida_ReleaseProperty_t)(IDA_HANDLE accessor, IDA_HANDLE property);
typedef int32_t (*Ida_GetLUT_t)(IDA_HANDLE accessor, IDA_HANDLE area, const char16_t* channel,
                                int32_t* first, int32_t* second, int32_t* third, int32_t size,
                                int32_t* count);
typedef int32_t (*Ida_GetImage_t)(IDA_HANDLE accessor, IDA_HANDLE area, const char16_t* channel,
                                  const OirAxisPosition* positions, int32_t count,
                                  IDA_HANDLE* image);
typedef int32_t (*Ida_GetImageBody_t)(IDA_HANDLE accessor, IDA_HANDLE image, const IDA_RECT* rect,
                                      uint8_t* buffer, uint64_t capacity, uint64_t* size);
typedef int32_t (*Ida_ReleaseImage_t)(IDA_HANDLE accessor, IDA_HANDLE image);
typedef int32_t (*Ida_ReleaseArea_t)(IDA_HANDLE accessor, IDA_HANDLE area);
typedef int32_t (*Ida_ReleaseGroup_t)(IDA_HANDLE accessor, IDA_HANDLE group);
typedef int32_t (*Ida_Close_t)(IDA_HANDLE accessor, IDA_HANDLE image);
typedef int32_t (*Ida_Disconnect_t)(IDA_HANDLE accessor);
typedef int32_t (*Ida_ReleaseAccessor_t)(IDA_HANDLE* accessor);
}

namespace Platform {

struct IdalLibrary {
  Ida_Initialize_t Initialize = nullptr;
  Ida_Terminate_t Terminate = nullptr;
  Ida_GetAccessor_t GetAccessor = nullptr;
  Ida_Connect_t Connect = nullptr;
  Ida_Open_t Open = nullptr;
  Ida_GetNumOfGroups_t GetNumOfGroups = nullptr;
  Ida_GetGroup_t GetGroup = nullptr;
  Ida_GetNumOfLevels_t GetNumOfLevels = nullptr;
  Ida_GetNumOfArea_t GetNumOfArea = nullptr;
  Ida_GetArea_t GetArea = nullptr;
  Ida_GetAreaProperty_t GetAreaProperty = nullptr;
  Ida_GetPropertyValue_t GetPropertyValue = nullptr;
  Ida_ReleaseProperty_t ReleaseProperty = nullptr;
  Ida_GetLUT_t GetLUT = nullptr;
  Ida_GetImage_t GetImage = nullptr;
  Ida_GetImageBody_t GetImageBody = nullptr;
  Ida_ReleaseImage_t ReleaseImage = nullptr;
  Ida_ReleaseArea_t ReleaseArea = nullptr;
  Ida_ReleaseGroup_t ReleaseGroup = nullptr;
  Ida_Close_t Close = nullptr;
  Ida_Disconnect_t Disconnect = nullptr;
  Ida_ReleaseAccessor_t ReleaseAccessor = nullptr;
  std::shared_ptr<SharedLibrary> library;

  static std::shared_ptr<const IdalLibrary> Load(const std::string& path, std::string& why);
};

}  // namespace Platform
