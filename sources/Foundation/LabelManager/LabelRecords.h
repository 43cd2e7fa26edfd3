#pragma once
// The stored forms of placed labels and label names: the three key
// generations of a placed label, their value layouts, and the label-name
// keys. Layouts: docs/formats/metadata-store.md ("Labels").
//
// Keys are composed with bounded formatting and never cut. A number in a key
// is written with "%f", which for a float takes at most kMaxKeyNumberBytes
// bytes, so whether a text fits every key it can ever get depends only on the
// text and the experiment (LabelTextFitsKeys). A text that does not fit is
// refused where it enters (placing, names import); texts already stored that
// do not fit are left in the store as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "serialisation/SBRecords.h"
#include "serialisation/SBSerialisation.h"

namespace LabelRecords {

// Generation 1 ("labelInstances::"): the anchor in voxel units and the text,
// no scale and no version.
struct PositionText {
  glm::vec3 position{0.0f};
  std::string text;
};

inline constexpr const char* kNamePrefix = "labels::";
inline constexpr const char* kGeneration1Prefix = "labelInstances::";
inline constexpr const char* kGeneration2Prefix = "labelInstancesScaled::";
inline constexpr const char* kGeneration3Prefix = "labelInstancesScaledLeadEnabled::";
// The scale generation 1 records are given when they are converted.
inline constexpr float kGeneration1Scale = 0.0005f;

// "%f" of the largest float magnitude: sign, 39 digits, point, 6 digits.
inline constexpr size_t kMaxKeyNumberBytes = 47;
// "%Y-%m-%dT%TZ": 2024-03-01T09:15:00Z.
inline constexpr size_t kNameTimeBytes = 20;

// "%f" of the value, as std::to_string of a float gives it.
std::string FormatNumber(float value);

// T X "_" Y "_" Z: the generation 1 suffix.
std::string PositionSuffix(const std::string& text, const glm::vec3& voxelPosition);
// T X "_" Y "_" Z "_scale:" S: the suffix of generations 2 and 3.
std::string ScaledSuffix(const std::string& text, const glm::vec3& voxelPosition, float scale);

// Whether every key the text can get in this experiment (names, all three
// placed-label generations, any anchor and scale) fits the 1023 bytes of a
// composed key.
bool LabelTextFitsKeys(std::string_view experiment, std::string_view text);
// The longest text (in bytes) that fits every key in this experiment.
size_t MaxTextBytes(std::string_view experiment);

// The value bytes of one record, as the store holds them.
std::string Encode(const SB::Records::PlacedLeaderLabelInfo& record);
std::string Encode(const SB::Records::PlacedLabelInfo& record);
std::string Encode(const PositionText& record);
std::string EncodeName(const std::string& name);

// Decoders of stored values. A value too short for its record throws the
// stream's error ("IO Error. Failed on ReadFloat ..."); bytes after the
// record are ignored, as they always were.
SB::Records::PlacedLeaderLabelInfo DecodeGeneration3(std::string_view bytes);
SB::Records::PlacedLabelInfo DecodeGeneration2(std::string_view bytes);
PositionText DecodeGeneration1(std::string_view bytes);
std::string DecodeName(std::string_view bytes);

}  // namespace LabelRecords
