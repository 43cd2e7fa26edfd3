#pragma once
// A test-only writer of signing trailers: it lays the bytes out by hand, as
// docs/formats/vlg.md describes them, so the reader is checked against the
// documented layout rather than against itself.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crypto/SHA256.h"
#include "support/TestSupport.h"

namespace SigningTest {

struct Trailer {
  int32_t flags = 0;  // added to the version word
  int32_t version = 1;
  std::string hash;  // empty: the SHA-256 text of bytes [8, end of file)
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 64> signature{};
};

inline Trailer SelfSigned() {
  Trailer trailer;
  trailer.flags = 0x80000;  // IO_SELF_SIGNED
  return trailer;
}

template <typename T>
void Append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The hash a trailer at the current end of the file would carry.
inline std::string ContentHash(const std::filesystem::path& vlg) {
  const std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  return sha256(bytes.data() + 8, bytes.size() - 8);
}

// Sets the flags and appends the trailer behind the table.
inline void Sign(const std::filesystem::path& vlg, const Trailer& trailer) {
  std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  const uint64_t start = bytes.size();
  const std::string hash = trailer.hash.empty() ? ContentHash(vlg) : trailer.hash;
  int32_t word = 0;
  std::memcpy(&word, &bytes[4], 4);
  word |= trailer.flags;
  std::memcpy(&bytes[4], &word, 4);
  Append<int32_t>(bytes, trailer.version);
  Append<int32_t>(bytes, static_cast<int32_t>(hash.size()));
  bytes += hash;
  bytes.append(reinterpret_cast<const char*>(trailer.key.data()), trailer.key.size());
  bytes.append(reinterpret_cast<const char*>(trailer.signature.data()), trailer.signature.size());
  Append<uint64_t>(bytes, start);
  bytes += "SGTR";
  VelmoraTest::WriteFileBytes(vlg, bytes);
}

inline std::string Hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

template <size_t N>
std::array<uint8_t, N> FromHex(const std::string& text) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N && 2 * i + 1 < text.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

// A key pair from the seed and the signature of the raw digest whose hex
// text is `hash`, made by python3-cryptography.
inline void SignDigest(uint8_t seedByte, const std::string& hash, std::array<uint8_t, 32>& key,
                       std::array<uint8_t, 64>& signature) {
  std::array<uint8_t, 32> seed{};
  seed.fill(seedByte);
  const std::string script =
      (VelmoraTest::SourceDir() / "tests" / "ProjectFileIO" / "sign_digest.py").string();
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" + script + "' " + Hex(seed.data(), seed.size()) + " " + hash);
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream words(result.output);
  std::string keyHex;
  std::string signatureHex;
  words >> keyHex >> signatureHex;
  ASSERT_EQ(keyHex.size(), 64u);
  ASSERT_EQ(signatureHex.size(), 128u);
  key = FromHex<32>(keyHex);
  signature = FromHex<64>(signatureHex);
}

}  // namespace SigningTest
