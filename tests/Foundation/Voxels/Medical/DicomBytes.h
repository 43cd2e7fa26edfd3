#pragma once
// Hand-made DICOM bytes for the cases no tool writes: damaged lengths, deep
// nesting, long UN values. Everything is explicit VR little endian unless
// said otherwise.

#include <cstdint>
#include <cstring>
#include <string>

namespace MedicalTest {

class DicomBytes {
 public:
  DicomBytes(bool implicit = false, bool bigEndian = false)
      : m_implicit(implicit), m_bigEndian(bigEndian) {}

  // 128 zero bytes, "DICM" and a meta group holding the transfer syntax,
  // with its group length unless told otherwise.
  DicomBytes& Preamble(const std::string& syntax, bool groupLength = true) {
    m_bytes.append(128, '\0');
    m_bytes += "DICM";
    std::string uid = syntax;
    if (uid.size() % 2) uid.push_back('\0');
    std::string meta;
    AppendExplicitLE(meta, 0x0002, 0x0010, "UI", uid);
    if (groupLength) {
      std::string length(4, '\0');
      const uint32_t n = static_cast<uint32_t>(meta.size());
      std::memcpy(length.data(), &n, 4);
      AppendExplicitLE(m_bytes, 0x0002, 0x0000, "UL", length);
    }
    m_bytes += meta;
    return *this;
  }

  // One element of the data set in its encoding.
  DicomBytes& Element(uint16_t group, uint16_t element, const std::string& vr,
                      const std::string& value) {
    Header(group, element, vr, static_cast<uint32_t>(value.size()));
    m_bytes += value;
    return *this;
  }
  // A header alone (for undefined lengths, 0xFFFFFFFF).
  DicomBytes& Header(uint16_t group, uint16_t element, const std::string& vr, uint32_t length) {
    Tag(group, element);
    if (m_implicit) {
      U32(length);
    } else {
      m_bytes += vr;
      if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN" ||
          vr == "UC" || vr == "UR" || vr == "OD" || vr == "OL") {
        U16(0);
        U32(length);
      } else {
        U16(static_cast<uint16_t>(length));
      }
    }
    return *this;
  }
  // A delimiter or item tag with its length.
  DicomBytes& Item(uint16_t element, uint32_t length) {
    Tag(0xFFFE, element);
    U32(length);
    return *this;
  }
  DicomBytes& US(uint16_t group, uint16_t element, uint16_t value) {
    std::string v(2, '\0');
    const uint16_t stored =
        m_bigEndian ? static_cast<uint16_t>((value >> 8) | (value << 8)) : value;
    std::memcpy(v.data(), &stored, 2);
    return Element(group, element, "US", v);
  }
  DicomBytes& Text(uint16_t group, uint16_t element, const std::string& vr, std::string text) {
    if (text.size() % 2) text.push_back(' ');
    return Element(group, element, vr, text);
  }
  DicomBytes& Raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  static void AppendExplicitLE(std::string& out, uint16_t group, uint16_t element, const char* vr,
                               const std::string& value) {
    char header[8];
    std::memcpy(header, &group, 2);
    std::memcpy(header + 2, &element, 2);
    header[4] = vr[0];
    header[5] = vr[1];
    const uint16_t length = static_cast<uint16_t>(value.size());
    std::memcpy(header + 6, &length, 2);
    out.append(header, 8);
    out += value;
  }
  void Tag(uint16_t group, uint16_t element) {
    U16(group);
    U16(element);
  }
  void U16(uint16_t v) {
    if (m_bigEndian) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    m_bytes.append(reinterpret_cast<const char*>(&v), 2);
  }
  void U32(uint32_t v) {
    if (m_bigEndian) v = __builtin_bswap32(v);
    m_bytes.append(reinterpret_cast<const char*>(&v), 4);
  }

  bool m_implicit;
  bool m_bigEndian;
  std::string m_bytes;
};

}  // namespace MedicalTest
