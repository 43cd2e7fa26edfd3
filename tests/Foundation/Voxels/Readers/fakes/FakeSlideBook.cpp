// A stand-in for the SlideBook read library over a JSON container the tests
// write: {"captures": [{"name", "comments", "date", "width", "height",
// "planes", "timepoints", "channels", "positions", "voxel": [x, y, z],
// "channelNames": [...], "low": [...], "high": [...], "contrast": [...],
// "failPlane": n}], "refuse": false}. Plane values are generated:
// (capture * 1000 + position * 500 + t * 100 + z * 10 + c + x * 3 + y * 5) & 0xFFFF.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <json/json.h>

#include "platform/VendorLibraries/SBReadFile.h"

namespace {

// Counts Release calls over all files in the process, so a test that follows others should compare
// the values before and after.
int g_released = 0;

// Returns the length in bytes, and copies only when given a buffer: callers ask with null first,
// then allocate. No terminator is written, so the text ends where the returned length says.
int32_t Text(const std::string& text, char* buffer) {
  if (buffer != nullptr) std::memcpy(buffer, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

// Answers every query from the parsed document, with c as the index into "captures". The object
// owns itself: III_NewSBReadFile creates it and Release destroys it.
class FakeFile final : public IIISBReadFile {
 public:
  explicit FakeFile(Json::Value root) : m_root(std::move(root)) {}
  // The object must come from new and must not be touched after this call. The counter is a
  // global, so it outlives the object and can still be read.
  void Release() override {
    ++g_released;
    delete this;
  }
  // An object exists only once its file has been parsed, so there is no closed state to report.
  bool IsOpen() override { return true; }
  void Unused2() override {}
  void Unused3() override {}
  void Unused4() override {}
  void Unused5() override {}
  void Unused6() override {}
  void Unused7() override {}
  void Unused8() override {}
  int32_t GetNumCaptures() override { return static_cast<int32_t>(m_root["captures"].size()); }
  void Unused10() override {}
  int32_t GetNumPositions(int32_t c) override { return Int(c, "positions", 1); }
  // Width and height fall back to 0 and not to 1 like the other counts, so a capture without a
  // size has no pixels.
  int32_t GetNumXColumns(int32_t c) override { return Int(c, "width", 0); }
  int32_t GetNumYRows(int32_t c) override { return Int(c, "height", 0); }
  int32_t GetNumPlanes(int32_t c) override { return Int(c, "planes", 1); }
  int32_t GetNumTimepoints(int32_t c) override { return Int(c, "timepoints", 1); }
  int32_t GetNumChannels(int32_t c) override { return Int(c, "channels", 1); }
  void Unused17() override {}
  void GetVoxelSize(int32_t c, float* x, float* y, float* z) override {
    // A missing "voxel" reads as null, and JsonCpp converts null to 0, so all three sizes become
    // 0.
    const Json::Value& v = Capture(c)["voxel"];
    *x = v[0].asFloat();
    *y = v[1].asFloat();
    *z = v[2].asFloat();
  }
  void Unused19() override {}
  void Unused20() override {}
  void Unused21() override {}
  void Unused22() override {}
  void Unused23() override {}
  void Unused24() override {}
  int32_t GetChannelName(char* buffer, int32_t c, int32_t channel) override {
    // A channel without a name gives an empty string, thus a length of 0.
    return Text(Capture(c)["channelNames"][channel].asString(), buffer);
  }
  uint16_t GetDisplayLow(int32_t c, int32_t channel) override {
    return static_cast<uint16_t>(Capture(c)["low"][channel].asUInt());
  }
  uint16_t GetDisplayHigh(int32_t c, int32_t channel) override {
    return static_cast<uint16_t>(Capture(c)["high"][channel].asUInt());
  }
  float GetContrast(int32_t c, int32_t channel) override {
    return Capture(c)["contrast"][channel].asFloat();
  }
  void Unused29() override {}
  void Unused30() override {}
  int32_t GetCaptureName(char* buffer, int32_t c) override {
    return Text(Capture(c)["name"].asString(), buffer);
  }
  int32_t GetCaptureComments(char* buffer, int32_t c) override {
    return Text(Capture(c)["comments"].asString(), buffer);
  }
  int32_t GetCaptureDate(char* buffer, int32_t c) override {
    return Text(Capture(c)["date"].asString(), buffer);
  }
  void Unused34() override {}
  void Unused35() override {}
  // Writes width * height samples with no padding between rows; the caller provides that much
  // room. A false result leaves the buffer untouched.
  bool ReadImagePlaneBuf(uint16_t* buffer, int32_t c, int32_t position, int32_t t, uint16_t z,
                         int32_t channel) override {
    // Membership is tested first because a missing value would convert to 0 and make plane 0 fail.
    // The plane fails at every position, time point and channel of the capture.
    if (Capture(c).isMember("failPlane") && Capture(c)["failPlane"].asInt() == z) return false;
    const int width = GetNumXColumns(c), height = GetNumYRows(c);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Capture 1, position 1, t 2, z 3, channel 1, x 4, y 5: 1000 + 500 + 200 + 30 + 1 + 12 +
        // 25 = 1768. The cast keeps the low 16 bits of larger sums.
        buffer[y * width + x] = static_cast<uint16_t>(c * 1000 + position * 500 + t * 100 +
                                                      z * 10 + channel + x * 3 + y * 5);
      }
    }
    return true;
  }

 private:
  // The const lookup gives a null value for an index past the end and adds nothing to the
  // document, so the defaults apply there too.
  const Json::Value& Capture(int32_t c) const { return m_root["captures"][c]; }
  // The fallback covers an absent key and an explicit null. A 0 written in the file stays 0, so a
  // test can ask for a capture with no planes.
  int32_t Int(int32_t c, const char* key, int32_t fallback) const {
    const Json::Value& v = Capture(c)[key];
    return v.isNull() ? fallback : v.asInt();
  }
  Json::Value m_root;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int FakeSlideBook_Released() { return g_released; }

// Null for a file that is missing, is not valid JSON or has "refuse" set. Otherwise the caller has
// to end with Release, as the object is not meant to be deleted directly. The second argument is
// ignored.
__attribute__((visibility("default"))) IIISBReadFile* III_NewSBReadFile(const char* path,
                                                                         int32_t) {
  std::ifstream in(path);
  if (!in) return nullptr;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || root["refuse"].asBool()) {
    return nullptr;
  }
  return new FakeFile(root);
}
}
