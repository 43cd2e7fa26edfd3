// A stand-in for the ND2 read library over a container the tests write: a
// JSON file {"attributes": {...} or "raw text", "metadata": {...}, "raw text"
// or null, "loops": [["TimeLoop", 10], ...], "failPicture": n}. Pixels are
// generated: byte b of row y of picture s is (s * 31 + y * 7 + b) & 0xFF.
// Rows are padded to 4 bytes. Every call is recorded for the tests.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <json/json.h>

#include "platform/VendorLibraries/Nd2ReadSdk.h"

namespace {

// Guards the log alone. Record takes it by itself, so a function that already holds it must not
// call Record.
std::mutex g_mutex;
std::string g_calls;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls += call + "\n";
}

// What a LIMFILEHANDLE points to here. Each open file owns its document, so several can be open at
// once; Lim_FileClose deletes it.
struct File {
  Json::Value root;
};

// Allocated with malloc because Lim_FileFreeString releases it with free. The extra byte copies
// the terminator.
char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A JSON string is handed out as it stands, which lets a test supply text that is not valid JSON.
// Anything else is written out as JSON, a null value as the word null.
std::string Text(const Json::Value& value) {
  if (value.isString()) return value.asString();
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, value);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* FakeNd2_Calls() { return g_calls.c_str(); }
__attribute__((visibility("default"))) void FakeNd2_Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
}

// The attempt is logged before the file is touched, so failed opens are visible as well. A missing
// file, invalid JSON and "refuse" all give a null handle.
__attribute__((visibility("default"))) LIMFILEHANDLE Lim_FileOpenForReadUtf8(const char* path) {
  Record(std::string("open ") + path);
  std::ifstream in(path);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  auto* file = new File;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text.str());
  if (!Json::parseFromStream(builder, stream, &file->root, &errors) || file->root["refuse"].asBool()) {
    delete file;
    return nullptr;
  }
  return file;
}

// The caller owns the text. Missing attributes still give a string, "null", unlike missing
// metadata, which gives a null pointer.
__attribute__((visibility("default"))) char* Lim_FileGetAttributes(LIMFILEHANDLE handle) {
  Record("attributes");
  return Copy(Text(static_cast<File*>(handle)->root["attributes"]));
}

__attribute__((visibility("default"))) char* Lim_FileGetMetadata(LIMFILEHANDLE handle) {
  Record("metadata");
  const Json::Value& metadata = static_cast<File*>(handle)->root["metadata"];
  return metadata.isNull() ? nullptr : Copy(Text(metadata));
}

__attribute__((visibility("default"))) void Lim_FileFreeString(char* text) {
  // Null is logged in its own words, so a test can tell a needless release from a real one; free
  // accepts null.
  Record(text == nullptr ? "free null" : "free");
  std::free(text);
}

__attribute__((visibility("default"))) uint32_t Lim_FileGetCoordSize(LIMFILEHANDLE handle) {
  return static_cast<File*>(handle)->root["loops"].size();
}

// Returns the loop's length and writes its name. The buffer needs room for at least one character,
// as typeSize - 1 would wrap around at 0.
__attribute__((visibility("default"))) uint32_t Lim_FileGetCoordInfo(LIMFILEHANDLE handle,
                                                                      uint32_t coord, char* type,
                                                                      size_t typeSize) {
  const Json::Value& loop = static_cast<File*>(handle)->root["loops"][coord];
  std::strncpy(type, loop[0].asCString(), typeSize - 1);
  // strncpy adds no terminator when the name fills the space: with a size of 8, "TimeLoop" is cut
  // to "TimeLoo" and ended here.
  type[typeSize - 1] = '\0';
  return loop[1].asUInt();
}

__attribute__((visibility("default"))) size_t Lim_InitPicture(LIMPICTURE* picture, uint32_t width,
                                                              uint32_t height, uint32_t bits,
                                                              uint32_t components) {
  Record("init " + std::to_string(width) + "x" + std::to_string(height) + " " +
         std::to_string(bits) + " " + std::to_string(components));
  picture->uiWidth = width;
  picture->uiHeight = height;
  picture->uiBitsPerComp = bits;
  picture->uiComponents = components;
  // Bits are rounded up to whole bytes first: 12 bits take 2 bytes, and three components make 6
  // bytes a pixel.
  const size_t bytes = (bits + 7) / 8 * components;
  // Rounds the row up to a multiple of 4: 5 pixels of 6 bytes are 30, and (30 + 3) / 4 * 4 = 32.
  // Readers must step by uiWidthBytes, not by the pixel width.
  picture->uiWidthBytes = (width * bytes + 3) / 4 * 4;
  picture->uiSize = picture->uiWidthBytes * height;
  picture->pImageData = std::calloc(picture->uiSize, 1);
  return picture->uiSize;
}

// Needs a picture set up by Lim_InitPicture, whose height and row length it trusts. The whole row
// is filled, padding included, so padding copied by mistake shows up as nonzero data.
__attribute__((visibility("default"))) int32_t Lim_FileGetImageData(LIMFILEHANDLE handle,
                                                                   uint32_t sequence,
                                                                   LIMPICTURE* picture) {
  Record("fetch " + std::to_string(sequence));
  const Json::Value& fail = static_cast<File*>(handle)->root["failPicture"];
  // The type test comes first, so without "failPicture" no picture fails. A failing fetch leaves
  // the pixels as they were.
  if (fail.isInt() && fail.asUInt() == sequence) return -1;
  auto* bytes = static_cast<uint8_t*>(picture->pImageData);
  for (uint32_t y = 0; y < picture->uiHeight; ++y) {
    for (size_t b = 0; b < picture->uiWidthBytes; ++b) {
      // Picture 2, row 3, byte 4: 62 + 21 + 4 = 87. Sums above 255 wrap around.
      bytes[y * picture->uiWidthBytes + b] = static_cast<uint8_t>((sequence * 31 + y * 7 + b) & 0xFF);
    }
  }
  return 0;
}

__attribute__((visibility("default"))) void Lim_DestroyPicture(LIMPICTURE* picture) {
  Record("destroy");
  std::free(picture->pImageData);
  // Cleared so that a second destroy frees null, which does nothing.
  picture->pImageData = nullptr;
}

// Ends the document. Strings given out earlier are separate copies and still have to be freed.
__attribute__((visibility("default"))) void Lim_FileClose(LIMFILEHANDLE handle) {
  Record("close");
  delete static_cast<File*>(handle);
}
}
