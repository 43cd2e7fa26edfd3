/*
 * Builds the number and suffix text used in label keys, limits the text length those keys can
 * hold, and converts records to and from their stored bytes. Each encoder passes a write step to a
 * shared helper that collects the bytes in memory; each decoder reads the caller's bytes through a
 * stream. The generation 1 encoder and decoder must name their fields in the same order. The
 * length limit adds up the same pieces the suffix builders join, so a change to a suffix needs the
 * same change there.
 */
#include "Foundation/LabelManager/LabelRecords.h"

#include <cstdio>
#include <cstring>

#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace LabelRecords {

namespace {

// Keep the bytes alive while the handle is in use; the decoders below finish reading before they
// return.
SB::FileHandle ViewOf(std::string_view bytes) {
  return SB::FileHandle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
}

template <class F>
std::string EncodeWith(F&& write) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  {
    // The inner scope destroys the writer before the handle's bytes are taken, so anything it does
    // on destruction is already in them.
    SB::StreamWriter stream(handle);
    write(stream);
  }
  // Built from pointer and size, because encoded values may contain zero bytes.
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

}  // namespace

std::string FormatNumber(float value) {
  // Room for the longest "%f" of a float (kMaxKeyNumberBytes) and its NUL.
  char text[kMaxKeyNumberBytes + 16];
  // snprintf reports the length it wanted, not what it stored, hence the clamp below. 2.5 gives
  // "2.500000".
  const int written = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  if (written < 0) return std::string();
  return std::string(text, std::min(static_cast<size_t>(written), sizeof text - 1));
}

std::string PositionSuffix(const std::string& text, const glm::vec3& p) {
  std::string suffix;
  suffix.reserve(text.size() + 3 * kMaxKeyNumberBytes + 2);
  // Nothing separates the text from X: "A" at (1, 2.5, -3) gives "A1.000000_2.500000_-3.000000".
  suffix += text;
  suffix += FormatNumber(p.x);
  suffix += '_';
  suffix += FormatNumber(p.y);
  suffix += '_';
  suffix += FormatNumber(p.z);
  return suffix;
}

std::string ScaledSuffix(const std::string& text, const glm::vec3& p, float scale) {
  std::string suffix = PositionSuffix(text, p);
  suffix += "_scale:";
  suffix += FormatNumber(scale);
  return suffix;
}

// With the present constants the placed key is longer: 232 bytes plus the experiment, against 30
// plus the experiment for a name. A 10-byte experiment leaves 1023 - 242 = 781 bytes.
size_t MaxTextBytes(std::string_view experiment) {
  // The longest placed-label key (generation 3 has the longest prefix) and
  // the name key, both "%s::%s", without the text.
  const size_t placed = experiment.size() + 2 + std::strlen(kGeneration3Prefix) +
                        4 * kMaxKeyNumberBytes + 2 + std::strlen("_scale:");
  const size_t name = experiment.size() + 2 + std::strlen(kNamePrefix) + kNameTimeBytes;
  const size_t overhead = std::max(placed, name);
  // Comparing before subtracting keeps the unsigned result from wrapping when the experiment alone
  // fills the key.
  return overhead < ProjectIO::ComposedKey::kMaxKeyBytes
             ? ProjectIO::ComposedKey::kMaxKeyBytes - overhead
             : 0;
}

bool LabelTextFitsKeys(std::string_view experiment, std::string_view text) {
  // A NUL would end the key early in every C-string key interface.
  if (text.find('\0') != std::string_view::npos) return false;
  // The limit counts bytes, so a non-ASCII UTF-8 character uses more than one.
  return text.size() <= MaxTextBytes(experiment);
}

std::string Encode(const SB::Records::PlacedLeaderLabelInfo& record) {
  return EncodeWith([&](SB::StreamWriter& s) { SB::Records::Serialize(s, record); });
}
std::string Encode(const SB::Records::PlacedLabelInfo& record) {
  return EncodeWith([&](SB::StreamWriter& s) { SB::Records::Serialize(s, record); });
}
std::string Encode(const PositionText& record) {
  return EncodeWith([&](SB::StreamWriter& s) {
    SB::Serialize(s, record.position);
    SB::Serialize(s, record.text);
  });
}
std::string EncodeName(const std::string& name) {
  return EncodeWith([&](SB::StreamWriter& s) { SB::Serialize(s, name); });
}

SB::Records::PlacedLeaderLabelInfo DecodeGeneration3(std::string_view bytes) {
  SB::StreamReader stream(ViewOf(bytes));
  SB::Records::PlacedLeaderLabelInfo record;
  SB::Records::Serialize(stream, record);
  return record;
}
SB::Records::PlacedLabelInfo DecodeGeneration2(std::string_view bytes) {
  SB::StreamReader stream(ViewOf(bytes));
  SB::Records::PlacedLabelInfo record;
  SB::Records::Serialize(stream, record);
  return record;
}
PositionText DecodeGeneration1(std::string_view bytes) {
  SB::StreamReader stream(ViewOf(bytes));
  PositionText record;
  SB::Serialize(stream, record.position);
  SB::Serialize(stream, record.text);
  return record;
}
std::string DecodeName(std::string_view bytes) {
  SB::StreamReader stream(ViewOf(bytes));
  std::string name;
  SB::Serialize(stream, name);
  return name;
}

}  // namespace LabelRecords
