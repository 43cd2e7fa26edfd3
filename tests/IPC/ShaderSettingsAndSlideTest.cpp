// The pure parts of the shader settings, cell finder and cloud slide
// commands: the settings file's bytes, the cell finder's numbers, the slide
// answer's checks, the slide request's query and the slide's canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <json/json.h>

#include "IPC/internal/IPCCommands.h"
#include "IPC/internal/ShaderSettingsFile.h"
#include "IPC/internal/SlideAnswer.h"
#include "SBFramework/SBCommon.h"
#include "ShaderSettingsFileFuzzBody.h"
#include "support/TestSupport.h"

namespace {

using namespace IPCDetail;

std::string Record(const std::string& text) {
  const auto n = static_cast<int32_t>(text.size());
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &n, 4);
  return bytes + text;
}

Json::Value SampleDocument() {
  Json::Value doc(Json::objectValue);
  doc["ActiveRenderer"] = "Volume";
  doc["Palette"] = "transfer";
  doc["Renders"]["Volume"]["EnabledOptions"].append("EMISSION");
  doc["Renders"]["Volume"]["Sliders"]["u_window"] = "0.1 0.9";
  return doc;
}

TEST(ShaderSettingsFile, IsTheLengthThenOneCompactJsonLine) {
  const std::string bytes = EncodeShaderSettingsFile(SampleDocument());
  ASSERT_GT(bytes.size(), 5u);
  int32_t n = 0;
  std::memcpy(&n, bytes.data(), 4);
  EXPECT_EQ(static_cast<size_t>(n), bytes.size() - 4);
  EXPECT_EQ(bytes.back(), '\n');
  const std::string text = bytes.substr(4);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  // The sample holds the value 0.1 0.9, whose space touches no punctuation, so these pairs find
  // only spaces between tokens.
  for (const char* spaced : {": ", ", ", " :", " ,", "{ ", " }"})
    EXPECT_EQ(text.find(spaced), std::string::npos) << "no spaces between tokens";
  // jsoncpp keeps object members sorted by name, so ActiveRenderer comes first whatever the order
  // of insertion.
  EXPECT_EQ(text.rfind("{\"ActiveRenderer\":\"Volume\",", 0), 0u) << text;
  Json::Value back;
  std::string why;
  ASSERT_TRUE(DecodeShaderSettingsFile(bytes, back, why)) << why;
  EXPECT_EQ(back, SampleDocument());
}

TEST(ShaderSettingsFile, DamagedFilesAreRefusedAndTheDocumentIsLeftAlone) {
  const std::string good = EncodeShaderSettingsFile(SampleDocument());
  // The fourth byte is the highest of a little-endian length, and 0x80 sets its sign bit, so the
  // announced length turns negative.
  std::string negative = good;
  negative[3] = '\x80';
  struct Case {
    std::string bytes;
    const char* why;
  };
  // A wrong length is refused in both directions: one byte cut off and one byte added. With a
  // correct length the text must be a single JSON value, so a second object after the first is
  // refused. The 100 nested brackets are balanced and still refused, which shows a limit on depth.
  const Case cases[] = {
      {"", "shorter than its 4-byte length"},
      {std::string("\x05\x00\x00", 3), "shorter than its 4-byte length"},
      {good.substr(0, good.size() - 1), "shorter than its length announces"},
      {good.substr(0, 4), "shorter than its length announces"},
      {negative, "negative"},
      {good + "x", "bytes follow"},
      {Record("{\"a\":"), "not JSON"},
      {Record("{} {}"), "not JSON"},
      {Record(""), "not JSON"},
      {Record(std::string(100, '[') + std::string(100, ']')), "not JSON"},
  };
  for (const Case& c : cases) {
    // The starting value lets the last check notice a refused file that wrote into the document.
    Json::Value doc("untouched");
    std::string why;
    EXPECT_FALSE(DecodeShaderSettingsFile(c.bytes, doc, why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(doc, Json::Value("untouched"));
  }
}

TEST(CellFinderValues, DigitsOnlyAndLargeValuesCountAsTooLarge) {
  struct Case {
    const char* field;
    int64_t value;
  };
  // Values above the int32 range become 2^31, one past its largest value 2147483647, so a very
  // long number is too large rather than overflowing. A field that is empty or holds anything but
  // digits gives -1, spaces and signs included; leading zeros are allowed.
  const Case cases[] = {{"30", 30},
                        {"0", 0},
                        {"007", 7},
                        {"2147483647", 2147483647},
                        {"2147483648", int64_t(1) << 31},
                        {"99999999999999999999999", int64_t(1) << 31},
                        {"", -1},
                        {"-1", -1},
                        {"3.5", -1},
                        {"+3", -1},
                        {" 3", -1},
                        {"3\t", -1}};
  for (const Case& c : cases) EXPECT_EQ(DigitsValueOf(c.field), c.value) << c.field;
}

// A PNG header (signature and IHDR) of the size; enough for the checks.
std::string PNGHeader(uint32_t width, uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  // PNG numbers are big-endian: the width 7 becomes the bytes 0, 0, 0, 7.
  for (const uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((v >> shift) & 0xff));
  // The rest of IHDR takes five bytes and its checksum four, which makes 33 bytes in all. The
  // checksum is left at zero, so the header is accepted only because the checks do not compute it.
  bytes += std::string("\x08\x00\x00\x00\x00\x00\x00\x00\x00", 9);
  return bytes;
}

Json::Value Answer(const std::string& data, const std::string& name) {
  Json::Value json(Json::objectValue);
  json["data"] = data;
  json["fileName"] = name;
  return json;
}

std::string B64(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
}

TEST(SlideAnswerChecks, NamesAreCutToTheirLastComponentAndBadAnswersRefused) {
  const std::string png = B64(PNGHeader(7, 3));
  Json::Value noData(Json::objectValue);
  noData["fileName"] = "x.png";
  Json::Value numberData = Answer("", "x.png");
  numberData["data"] = 5;
  struct Case {
    int status;
    Json::Value json;
    SlideRefusal refusal;
    std::string name;
  };
  // The name is cut at the last slash or backslash and then needs a stem and a png suffix, in
  // small or capital letters. The 33 header bytes encode to 44 characters: dropping one breaks the
  // multiple of four, and the star replaces one with the length kept. Empty data decodes without
  // error to nothing, so it is refused as no PNG. A zero side counts as too large, like an
  // oversized one.
  const Case cases[] = {
      {200, Answer(png, "x.png"), SlideRefusal::None, "x.png"},
      {200, Answer(png, "..\\x.png"), SlideRefusal::None, "x.png"},
      {200, Answer(png, "sub/x.png"), SlideRefusal::None, "x.png"},
      {200, Answer(png, "/etc/../a/b\\c.PNG"), SlideRefusal::None, "c.PNG"},
      {404, Answer(png, "x.png"), SlideRefusal::NoAnswer, ""},
      {200, Json::Value(), SlideRefusal::NoAnswer, ""},
      {200, Json::Value("text"), SlideRefusal::NoAnswer, ""},
      {200, noData, SlideRefusal::NoAnswer, ""},
      {200, numberData, SlideRefusal::NoAnswer, ""},
      {200, Answer(png, "x.txt"), SlideRefusal::BadName, ""},
      {200, Answer(png, "sub/"), SlideRefusal::BadName, ""},
      {200, Answer(png, ".png"), SlideRefusal::BadName, ""},
      {200, Answer(png, "a\nb.png"), SlideRefusal::BadName, ""},
      {200, Answer(png.substr(1), "x.png"), SlideRefusal::BadData, ""},
      {200, Answer(png.substr(0, 4) + "*" + png.substr(5), "x.png"), SlideRefusal::BadData, ""},
      {200, Answer("ab=c", "x.png"), SlideRefusal::BadData, ""},
      {200, Answer("a===", "x.png"), SlideRefusal::BadData, ""},
      {200, Answer(B64("GIF89a, not a PNG at all"), "x.png"), SlideRefusal::NotPNG, ""},
      {200, Answer("", "x.png"), SlideRefusal::NotPNG, ""},
      {200, Answer(B64(PNGHeader(20000, 20000)), "x.png"), SlideRefusal::TooLarge, ""},
      {200, Answer(B64(PNGHeader(16384, 16384)), "x.png"), SlideRefusal::TooLarge, ""},
      {200, Answer(B64(PNGHeader(0, 5)), "x.png"), SlideRefusal::TooLarge, ""},
      {200, Answer(B64(PNGHeader(0xffffffffu, 1)), "x.png"), SlideRefusal::TooLarge, ""},
  };
  for (const Case& c : cases) {
    const SlideAnswer answer = CheckSlideAnswer(c.status, c.json);
    EXPECT_EQ(static_cast<int>(answer.refusal), static_cast<int>(c.refusal))
        << c.json.toStyledString();
    if (c.refusal == SlideRefusal::None) {
      EXPECT_EQ(answer.fileName, c.name);
      EXPECT_EQ(answer.bytes, PNGHeader(7, 3));
      EXPECT_EQ(answer.width, 7u);
      EXPECT_EQ(answer.height, 3u);
    }
  }
}

TEST(SlideAnswerChecks, QueryValuesCannotAddOrChangeParameters) {
  EXPECT_EQ(CloudSlideQuery("17", "x.png"), "adminID=17&fileName=x.png");
  EXPECT_EQ(CloudSlideQuery("17", "a&adminID=1.png"), "adminID=17&fileName=a%26adminID%3D1.png");
  // An unescaped plus would be read as a space by many query decoders, so it must become %2B while
  // a real space becomes %20.
  EXPECT_EQ(CloudSlideQuery("1 2+3", "#?%.png"), "adminID=1%202%2B3&fileName=%23%3F%25.png");
}

TEST(SlideAnswerChecks, CanvasIsThreeToTwoWithTheSlideCentred) {
  struct Case {
    int w, h;
    glm::ivec4 canvas;
  };
  // 100 x 100 widens to 150 and is placed at (150 - 100) / 2 = 25. 1 x 1 would need 1.5 columns,
  // which is cut to 1, so it is left unpadded. A slide without width gives all zeros.
  const Case cases[] = {
      {300, 100, {300, 200, 0, 50}}, {7, 3, {7, 4, 0, 0}},          {100, 100, {150, 100, 25, 0}},
      {600, 400, {600, 400, 0, 0}},  {101, 100, {150, 100, 24, 0}}, {1, 1, {1, 1, 0, 0}},
      {3, 2, {3, 2, 0, 0}},          {0, 5, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(SlideCanvas(c.w, c.h), c.canvas) << c.w << " x " << c.h;
  // Never smaller than the slide, whatever single precision does.
  for (int h = 1; h < 400; ++h)
    for (int w = h; w < 3 * h; w += 7) {
      // The widths run from h to just under 3h, so taken together they lie on both sides of the
      // ratio 1.5 and reach both the widened and the heightened canvas.
      const glm::ivec4 canvas = SlideCanvas(w, h);
      ASSERT_GE(canvas.x, w);
      ASSERT_GE(canvas.y, h);
    }
}

TEST(ShaderSettingsAndSlideFuzz, SeedsAndRegressionsRunClean) {
  struct Target {
    const char* folder;
    void (*run)(const uint8_t*, size_t);
  };
  for (const Target& t : {Target{"shader-settings-file", VelmoraFuzz::ShaderSettingsFileOneInput},
                          Target{"slide-answer", VelmoraFuzz::SlideAnswerOneInput}}) {
    int count = 0;
    for (const char* kind : {"fuzz/seeds", "fuzz/regressions"}) {
      const std::filesystem::path folder = VelmoraTest::SourceDir() / kind / t.folder;
      if (!std::filesystem::is_directory(folder)) continue;  // no crash found yet
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
        // The heap copy ends exactly at the last byte, so a memory checker can notice a read past
        // it; a string has a NUL there.
        std::vector<uint8_t> heap(bytes.begin(), bytes.end());
        t.run(heap.data(), heap.size());
        ++count;
      }
    }
    // Missing folders are skipped without complaint, so this count keeps the test from passing
    // with nothing run.
    EXPECT_GE(count, 5) << t.folder;
  }
}

}  // namespace
