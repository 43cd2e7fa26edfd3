// The JPEG 2000 decoder: codestreams written by OpenJPEG's encoder, decoded
// in memory, and the conversion rules on images built directly.

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Voxels/J2kHelper/J2kDecoder.h"
#include "J2kTestSupport.h"
#include "support/TestSupport.h"

using MedicalTest::Encode;
using MedicalTest::ImagePtr;
using MedicalTest::MakeImage;

namespace {

// Passes the string's bytes to the decoder without a copy. info works in both directions: its
// window, bias and scale go in, and the tests read the converted window back from it.
DICOMReader::Description Decode(const std::string& codestream, DICOMFileInfo& info) {
  return DecodeJ2k(reinterpret_cast<const uint8_t*>(codestream.data()), codestream.size(), info);
}

// m_dataSize counts bytes, so two of them make one sample. It must be even, because the copy takes
// the full byte count into a buffer of half as many 16-bit values.
std::vector<uint16_t> Samples16(const DICOMReader::Description& d) {
  std::vector<uint16_t> samples(d.m_dataSize / 2);
  std::memcpy(samples.data(), d.m_pData.get(), d.m_dataSize);
  return samples;
}

// Only std::logic_error is caught. An exception of another kind leaves this helper and fails the
// test, so comparing with the fallback text also checks the exception's type.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "(nothing raised)";
}

}  // namespace

// The factor is 16 + 15/4096 and products are truncated: 4095 gives 65534.996 and is stored as
// 65534, 2048 gives 32775.5 and is stored as 32775. The window must move by the same factor, or it
// would no longer select the same samples.
TEST(J2kDecoder, TwelveBitSamplesAreStretchedWithTheWindow) {
  ImagePtr image = MakeImage(2, 2, 12, false, {{4095, 2048, 1, 0}});
  DICOMFileInfo info;
  info.m_fWindowCenter = 1000.0f;
  info.m_fWindowWidth = 500.0f;
  const DICOMReader::Description d = Decode(Encode(image.get()), info);
  EXPECT_EQ(d.m_width, 2);
  EXPECT_EQ(d.m_height, 2);
  EXPECT_EQ(d.m_depth, 1u);
  EXPECT_EQ(d.m_bitDepth, 16);
  EXPECT_EQ(d.m_dataType, ProjectIO::UINT16);
  EXPECT_EQ(Samples16(d), (std::vector<uint16_t>{65534, 32775, 16, 0}));
  EXPECT_FLOAT_EQ(info.m_fWindowCenter, 1000.0f * 16.003662109375f);
  EXPECT_FLOAT_EQ(info.m_fWindowWidth, 500.0f * 16.003662109375f);
  // The description holds the centre as a whole number: 1000 * 16.00366 = 16003.66 becomes 16003.
  EXPECT_EQ(d.m_windowCenter, 16003);
}

TEST(J2kDecoder, SignedSamplesAreRaisedByTheirMinimum) {
  struct Case {
    int precision;
    float factor;
  };
  // Sixteen-bit samples are raised without stretching, twelve-bit samples are raised first and
  // stretched afterwards.
  for (const Case c : {Case{16, 1.0f}, Case{12, 16.003662109375f}}) {
    SCOPED_TRACE(c.precision);
    ImagePtr image = MakeImage(2, 2, c.precision, true, {{-1024, 0, 1000, -1}});
    DICOMFileInfo info;
    info.m_fBias = -1024.0f;
    info.m_fScale = 1.0f;
    info.m_fWindowCenter = 40.0f;  // 1064 in stored units
    const DICOMReader::Description d = Decode(Encode(image.get()), info);
    std::vector<uint16_t> expected;
    // The samples -1024, 0, 1000 and -1 after adding 1024. With 12 bits, 1024 then becomes
    // 16387.75 and is stored as 16387.
    for (const int s : {0, 1024, 2024, 1023}) {
      expected.push_back(static_cast<uint16_t>(static_cast<uint32_t>(float(s) * c.factor)));
    }
    EXPECT_EQ(Samples16(d), expected);
    // The centre takes the same path as the samples: (40 + 1024) / 1 = 1064 undoes bias and scale,
    // 1024 more follows the raise, and the factor comes last.
    EXPECT_FLOAT_EQ(info.m_fWindowCenter, (1064.0f + 1024.0f) * c.factor);
  }
}

// OpenJPEG keeps one plane per component, while the description holds pixels: the first pixel
// takes 1, 3, 5 from the three planes, the second 2, 4, 6.
TEST(J2kDecoder, ThreeComponentsAreInterleaved) {
  ImagePtr image = MakeImage(2, 1, 8, false, {{1, 2}, {3, 4}, {5, 6}});
  DICOMFileInfo info;
  const DICOMReader::Description d = Decode(Encode(image.get()), info);
  EXPECT_EQ(d.m_channels, ProjectIO::ThreeChannels);
  EXPECT_EQ(d.m_colorchannels, 3);
  EXPECT_EQ(d.m_bitDepth, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.m_pData.get()), d.m_dataSize),
            std::string("\x01\x03\x05\x02\x04\x06", 6));
}

// Unlike 12-bit samples, 14-bit ones are not stretched: 16383 stays 16383 in its 16-bit sample.
TEST(J2kDecoder, FourteenBitSamplesKeepSixteenBits) {
  ImagePtr image = MakeImage(3, 1, 14, false, {{16383, 300, 7}});
  DICOMFileInfo info;
  const DICOMReader::Description d = Decode(Encode(image.get()), info);
  EXPECT_EQ(d.m_dataType, ProjectIO::UINT16);
  EXPECT_EQ(Samples16(d), (std::vector<uint16_t>{16383, 300, 7}));
}

TEST(J2kDecoder, ConversionRules) {
  DICOMFileInfo info;
  // A null image gives a description without data instead of an exception.
  EXPECT_FALSE(J2kImageToDescription(nullptr, info).m_pData);

  // The second plane has one row instead of two; width and precision agree, so the height alone
  // causes the refusal.
  ImagePtr uneven = MakeImage(2, 2, 8, false, {{1, 2, 3, 4}, {1, 2}}, {2, 1});
  EXPECT_EQ(MessageOf([&] { J2kImageToDescription(uneven.get(), info); }),
            "Components have different sizes or precisions.");

  // 0x1FF does not fit the declared 8 bits. It has to come out as 0xFF without disturbing its
  // neighbour 0x80.
  ImagePtr wide = MakeImage(2, 1, 8, false, {{0x1FF, 0x80}});
  const DICOMReader::Description low = J2kImageToDescription(wide.get(), info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(low.m_pData.get()), 2),
            std::string("\xFF\x80", 2));

  ImagePtr deep = MakeImage(1, 1, 20, false, {{5}});
  EXPECT_NE(MessageOf([&] { J2kImageToDescription(deep.get(), info); }).find("precision 20"),
            std::string::npos);
}

TEST(J2kDecoder, DamagedInputRaisesLogicErrors) {
  DICOMFileInfo info;
  EXPECT_EQ(MessageOf([&] { DecodeJ2k(nullptr, 10, info); }), "input data is null");

  // The sink must exist before the failing decodes, since the checks at the end look for the
  // messages they log.
  VelmoraTest::RecordingSink log;
  const std::string garbage(64, '\x42');
  EXPECT_NE(MessageOf([&] { Decode(garbage, info); }), "(nothing raised)");

  ImagePtr image = MakeImage(16, 16, 8, false, {std::vector<int>(256, 77)});
  const std::string codestream = Encode(image.get());
  // The first third keeps a genuine start of the codestream, so this reaches the decoder
  // differently from the garbage above.
  const std::string truncated = codestream.substr(0, codestream.size() / 3);
  EXPECT_NE(MessageOf([&] { Decode(truncated, info); }), "(nothing raised)");
  // OpenJPEG's complaints are logged as errors with their source location.
  EXPECT_TRUE(log.Contains("[ERROR]"));
  EXPECT_TRUE(log.Contains("File:"));
}
