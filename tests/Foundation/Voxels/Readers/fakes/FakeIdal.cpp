// A stand-in for the OIR image-access library over a JSON container the
// tests write: {"imageSize": [w, h], "axes": {"ZSTACK": {"maxSize": 10,
// "start": 0, "end": 9, "step": 1}, ...}, "channels": [{"id": "CH1",
// "imageIds": [...], "name": "...", "depth": 2}], "rois": [{"id", "type",
// "name", "shape", "rotation", "data": [[x, y]], "panX", ...}], "groups",
// "levels", "areas"}. A channel without "imageIds" answers the count query
// of its image channel list with result 1. Samples are generated:
// (digit * 1000 + lambda * 100 + z * 10 + t + x * 3 + y * 7), `depth` bytes
// little-endian, where digit is the image channel id's last character.
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/VendorLibraries/Idal.h"

// C linkage keeps the names unmangled, so they can be looked up by their plain spelling. Default
// visibility keeps them exported even when the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Held while the log, the counters, the loaded document or the handle maps change. It is not
// recursive, so helpers such as Record and Channel take no lock and rely on their caller holding
// it.
std::mutex g_mutex;
std::string g_calls;
int g_initialized = 0;
int g_terminated = 0;

void Record(const std::string& call) { g_calls += call + "\n"; }

// Keeps the low byte of each UTF-16 unit, so only ASCII and Latin-1 values survive, the latter as
// single bytes and not as UTF-8. A null pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string s;
  for (; text != nullptr && *text; ++text) s += static_cast<char>(*text);
  return s;
}

std::u16string Wide(const std::string& utf8) {
  // The tests' names are ASCII, or \uXXXX escapes that JsonCpp gave as UTF-8.
  std::u16string wide;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      wide += c;
      ++i;
    } else if (c < 0xE0) {
      // Two-byte form: C2 B5 gives (0x02 << 6) | 0x35 = 0xB5, the micro sign.
      wide += static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      // Three-byte form: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign. Each
      // sequence becomes one UTF-16 unit; no surrogate pairs are made.
      wide += static_cast<char16_t>(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                    (utf8[i + 2] & 0x3F));
      i += 3;
    }
  }
  return wide;
}

// The answer to one area query: for each attribute name, a list of values in the order they were
// added. GetAreaProperty fills it, GetPropertyValue copies from it and ReleaseProperty destroys
// it.
struct Property {
  std::map<std::string, std::vector<IDA_VALUE>> attributes;
  // IDA_VALUE holds only a pointer to its text, so the characters must not move. A short string
  // keeps its characters inside the string object, and a growing vector would relocate them; the
  // unique_ptr keeps each object at a fixed address.
  std::vector<std::unique_ptr<std::u16string>> texts;
  std::map<std::string, int32_t> countResults;  // a count query's result code other than 0
  void Text(const std::string& attribute, const std::string& value) {
    texts.push_back(std::make_unique<std::u16string>(Wide(value)));
    IDA_VALUE v{};
    v.value.text = texts.back()->c_str();
    attributes[attribute].push_back(v);
  }
  void Real(const std::string& attribute, double value) {
    IDA_VALUE v{};
    v.value.real = value;
    attributes[attribute].push_back(v);
  }
  void Int(const std::string& attribute, int32_t value) {
    IDA_VALUE v{};
    v.value.integer = value;
    attributes[attribute].push_back(v);
  }
  void Pair(const std::string& attribute, int32_t x, int32_t y) {
    IDA_VALUE v{};
    v.value.pair.x = x;
    v.value.pair.y = y;
    attributes[attribute].push_back(v);
  }
};

// The request only: no pixels are stored, as GetImageBody computes them from the channel id and
// positions each time.
struct Image {
  std::string channel;
  std::vector<OirAxisPosition> positions;
};

// A single document serves the whole library. The handle arguments do not choose between files,
// and a second GetAccessor replaces what the first one loaded.
Json::Value g_root;
// Incremented before use, so the first handle is 1001. Properties and images share the counter,
// which means a handle is never found in both maps.
IDA_HANDLE g_next = 1000;
std::map<IDA_HANDLE, std::unique_ptr<Property>> g_properties;
std::map<IDA_HANDLE, Image> g_images;

// Accepts a channel's own id or one of its image ids, so conditions and GetImage can use either.
// The pointer leads into g_root and ends with the next GetAccessor; an unknown id gives null.
const Json::Value* Channel(const std::string& id) {
  for (const Json::Value& c : g_root["channels"]) {
    if (c["id"].asString() == id) return &c;
    for (const Json::Value& image : c["imageIds"]) {
      if (image.asString() == id) return &c;
    }
  }
  return nullptr;
}

// Uses only the value of the first pair and ignores its key and any further pairs.
std::string ConditionValue(const IDA_CONDITION* condition) {
  return condition != nullptr && condition->count > 0 ? Narrow(condition->pairs[0].value) : "";
}

}  // namespace

// The pointer leads into g_calls itself, so it must be read or copied before the next recorded
// call or reset.
EXPORT const char* FakeIdal_Calls() { return g_calls.c_str(); }
EXPORT int FakeIdal_Initialized() { return g_initialized; }
EXPORT int FakeIdal_Terminated() { return g_terminated; }
// Clears the log only. The counters, the loaded document and the open handles stay as they are.
EXPORT void FakeIdal_Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
}

EXPORT int32_t Initialize(int32_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_initialized;
  Record("Initialize");
  return 0;
}
EXPORT int32_t Terminate() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_terminated;
  Record("Terminate");
  return 0;
}
// Result 1 and handle 0 for a file that cannot be opened, is not valid JSON or has "refuse" set;
// otherwise the handle is 1 for any file.
EXPORT int32_t GetAccessor(const char16_t* path, IDA_HANDLE* accessor) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::ifstream in(Narrow(path));
  Json::CharReaderBuilder builder;
  std::string errors;
  // Dropped before the checks, so a path that cannot be opened leaves no earlier test's document
  // in place.
  g_root = Json::Value();
  if (!in || !Json::parseFromStream(builder, in, &g_root, &errors) || g_root["refuse"].asBool()) {
    *accessor = 0;
    return 1;
  }
  *accessor = 1;
  return 0;
}
EXPORT int32_t Connect(IDA_HANDLE) { return 0; }
// Image, group and area handles are plain numbers with nothing allocated behind them, which is why
// their release functions have nothing to do.
EXPORT int32_t Open(IDA_HANDLE, const char16_t*, int32_t, IDA_HANDLE* image) {
  *image = 100;
  return 0;
}
EXPORT int32_t GetNumOfGroups(IDA_HANDLE, IDA_HANDLE, int32_t* count) {
  *count = g_root.get("groups", 1).asInt();
  return 0;
}
EXPORT int32_t GetGroup(IDA_HANDLE, IDA_HANDLE, int32_t index, IDA_HANDLE* group) {
  *group = 200 + index;
  return 0;
}
EXPORT int32_t GetNumOfLevels(IDA_HANDLE, IDA_HANDLE, int32_t* count) {
  *count = g_root.get("levels", 1).asInt();
  return 0;
}
EXPORT int32_t GetNumOfArea(IDA_HANDLE, IDA_HANDLE, int32_t, int32_t* count) {
  *count = g_root.get("areas", 1).asInt();
  return 0;
}
EXPORT int32_t GetArea(IDA_HANDLE, IDA_HANDLE, int32_t level, int32_t index, IDA_HANDLE* area) {
  *area = 300 + level * 10 + index;
  // Level 1 and index 2 give 312. Handles stay distinct as long as a level has no more than ten
  // areas.
  return 0;
}

// Collects the answer under a new handle for GetPropertyValue to read. An unknown property name,
// axis or channel returns 1 and leaves *handle unwritten, while an unknown region id gives result
// 0 and a property without attributes.
EXPORT int32_t GetAreaProperty(IDA_HANDLE, IDA_HANDLE, const char16_t* name,
                               const IDA_CONDITION* condition, IDA_HANDLE* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string property = Narrow(name);
  const std::string key = ConditionValue(condition);
  auto p = std::make_unique<Property>();
  if (property == "ImageSize") {
    p->Pair("size", g_root["imageSize"][0].asInt(), g_root["imageSize"][1].asInt());
  } else if (property == "Axes") {
    // JsonCpp returns member names sorted, so the axes come in that order and not in the order of
    // the file.
    for (const std::string& axis : g_root["axes"].getMemberNames()) p->Text("axisName", axis);
  } else if (property == "AxisInfo") {
    const Json::Value& axis = g_root["axes"][key];
    if (axis.isNull()) return 1;
    for (const char* field : {"start", "end", "step"}) {
      // A field the test left out creates no attribute, and GetPropertyValue then reports zero
      // values for it instead of an error.
      if (axis.isMember(field)) p->Real(field, axis[field].asDouble());
    }
    if (axis.isMember("maxSize")) p->Int("maxSize", axis["maxSize"].asInt());
  } else if (property == "EnabledChannelIdList") {
    for (const Json::Value& c : g_root["channels"]) p->Text("id", c["id"].asString());
  } else if (property == "ImageChannelIdList") {
    const Json::Value* c = Channel(key);
    if (c == nullptr) return 1;
    // Makes the count query fail while this call still succeeds, so a reader meets the error one
    // step later.
    if (!c->isMember("imageIds")) p->countResults["id"] = 1;
    for (const Json::Value& id : (*c)["imageIds"]) p->Text("id", id.asString());
  } else if (property == "ChannelInfo") {
    const Json::Value* c = Channel(key);
    if (c == nullptr) return 1;
    if (c->isMember("name")) p->Text("name", (*c)["name"].asString());
    p->Text("deviceName", "fake detector");
    if (c->isMember("depth")) p->Int("depth", (*c)["depth"].asInt());
    // Given even without "depth": a depth of 2 makes 16 bits, a missing one 0 bits. The "depth"
    // attribute itself is left out in that case.
    p->Int("bitCount", 8 * (*c).get("depth", 0).asInt());
  } else if (property == "ImagingROIList") {
    for (const Json::Value& r : g_root["rois"]) p->Text("id", r["id"].asString());
  } else if (property == "ImagingROIInfo") {
    for (const Json::Value& r : g_root["rois"]) {
      if (r["id"].asString() != key) continue;
      if (r.isMember("name")) p->Text("name", r["name"].asString());
      if (r.isMember("type")) p->Text("type", r["type"].asString());
      if (r.isMember("shape")) p->Text("shape", r["shape"].asString());
      if (r.isMember("rotation")) p->Real("rotation", r["rotation"].asDouble());
      // One value for each point, so an outline of four points is reported as a count of 4.
      for (const Json::Value& point : r["data"]) p->Pair("data", point[0].asInt(), point[1].asInt());
      for (const char* field : {"panX", "panY", "zoom", "zPosition"}) {
        if (r.isMember(field)) p->Real(field, r[field].asDouble());
      }
    }
  } else {
    return 1;
  }
  *handle = ++g_next;
  g_properties[*handle] = std::move(p);
  return 0;
}

// Meant to be called twice: with null values for the count, then with an array of that capacity.
// An unknown handle returns 2; an unknown attribute is no error and counts 0.
EXPORT int32_t GetPropertyValue(IDA_HANDLE, IDA_HANDLE handle, const char16_t* attribute,
                                IDA_VALUE* values, int32_t capacity, int32_t* count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_properties.find(handle);
  if (found == g_properties.end()) return 2;
  const Property& p = *found->second;
  const std::string name = Narrow(attribute);
  const auto a = p.attributes.find(name);
  const int32_t n = a == p.attributes.end() ? 0 : static_cast<int32_t>(a->second.size());
  if (values == nullptr) {
    // A forced result comes with a count of 1, although the list is empty. Only the count query is
    // affected: a copying call for the same attribute returns 0 with no values.
    const auto special = p.countResults.find(name);
    *count = special != p.countResults.end() ? 1 : n;
    return special != p.countResults.end() ? special->second : 0;
  }
  // A short array is filled as far as it goes: three values with capacity 2 give a count of 2. For
  // an unknown attribute n is 0, so the loop never dereferences the end iterator.
  const int32_t copied = std::min(n, capacity);
  for (int32_t i = 0; i < copied; ++i) values[i] = a->second[i];
  *count = copied;
  return 0;
}

// Also frees the strings, so text pointers copied out by GetPropertyValue must not be used after
// this. An unknown handle is ignored.
EXPORT int32_t ReleaseProperty(IDA_HANDLE, IDA_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_properties.erase(handle);
  return 0;
}

// The count is 4 whatever the size, so a first call with a null array learns how much to allocate.
// Only the first array is tested for null; the other two must come with it.
EXPORT int32_t GetLUT(IDA_HANDLE, IDA_HANDLE, const char16_t*, int32_t* a, int32_t* b, int32_t* c,
                      int32_t size, int32_t* count) {
  *count = 4;
  for (int32_t i = 0; a != nullptr && i < size && i < 4; ++i) {
    a[i] = i;
    b[i] = 2 * i;
    c[i] = 3 * i;
  }
  return 0;
}

EXPORT int32_t GetImage(IDA_HANDLE, IDA_HANDLE, const char16_t* channel,
                        const OirAxisPosition* positions, int32_t count, IDA_HANDLE* image) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The positions are copied, since they are needed again in GetImageBody, when the caller's array
  // may be gone.
  Image record{Narrow(channel), std::vector<OirAxisPosition>(positions, positions + count)};
  std::string call = "GetImage " + record.channel;
  for (const OirAxisPosition& p : record.positions) {
    call += " " + std::to_string(p.axis) + ":" + std::to_string(p.index);
  }
  // Logged before the channel is checked, so refused requests show up too. Axis 1 at 3 and axis 2
  // at 0 read "GetImage CH1 1:3 2:0" when passed in that order.
  Record(call);
  if (Channel(record.channel) == nullptr) {
    *image = 0;
    return 1;
  }
  *image = ++g_next;
  g_images[*image] = record;
  return 0;
}

// With a null buffer it reports only the size in bytes. A buffer that is too small returns 4 and
// stays untouched, but *size is already set, so the caller can see what was needed.
EXPORT int32_t GetImageBody(IDA_HANDLE, IDA_HANDLE handle, const IDA_RECT* rect, uint8_t* buffer,
                            uint64_t capacity, uint64_t* size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_images.find(handle);
  if (found == g_images.end()) return 3;
  const Image& image = found->second;
  // The lookup succeeds because GetImage stores no image of an unknown channel. That holds while
  // the same document is loaded.
  const int depth = (*Channel(image.channel)).get("depth", 0).asInt();
  *size = static_cast<uint64_t>(rect->width * rect->height * depth);
  if (buffer == nullptr) return 0;
  if (capacity < *size) return 4;
  int64_t lambda = 0, z = 0, t = 0;
  // The conditional names one of the three variables and the assignment goes to it: axis 2 is
  // lambda, 1 is z, any other is t. An axis that is not passed stays 0.
  for (const OirAxisPosition& p : image.positions) {
    (p.axis == 2 ? lambda : p.axis == 1 ? z : t) = p.index;
  }
  const int64_t digit = image.channel.back() - '0';
  uint8_t* out = buffer;
  for (int64_t y = rect->y; y < rect->y + rect->height; ++y) {
    for (int64_t x = rect->x; x < rect->x + rect->width; ++x) {
      // Image id ending in 2, lambda 1, z 3, t 4, x 5, y 6: 2000 + 100 + 30 + 4 + 15 + 42 = 2191.
      // The coordinates are those of the whole image, so a tile holds the same values as that part
      // of a full read.
      const uint64_t v = static_cast<uint64_t>(digit * 1000 + lambda * 100 + z * 10 + t + x * 3 + y * 7);
      // Low byte first: 2191 is 0x088F and is written as 8F 08. With a depth of 1 only 8F remains.
      for (int b = 0; b < depth; ++b) *out++ = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  return 0;
}

EXPORT int32_t ReleaseImage(IDA_HANDLE, IDA_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_images.erase(handle);
  return 0;
}
EXPORT int32_t ReleaseArea(IDA_HANDLE, IDA_HANDLE) { return 0; }
EXPORT int32_t ReleaseGroup(IDA_HANDLE, IDA_HANDLE) { return 0; }
EXPORT int32_t Close(IDA_HANDLE, IDA_HANDLE) { return 0; }
EXPORT int32_t Disconnect(IDA_HANDLE) { return 0; }
// Takes a pointer so that the caller's handle is zeroed. The document stays loaded until the next
// GetAccessor.
EXPORT int32_t ReleaseAccessor(IDA_HANDLE* accessor) {
  *accessor = 0;
  return 0;
}
