// The engine's SHA-256 form for a message of 512 MiB and more, against an
// independent computation (tests/crypto/sha256_long_reference.py). Hashing
// half a gigabyte takes seconds, so this test carries the CTest label "long"
// and the default test run leaves it out: run it with `ctest -L long`.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "crypto/SHA256.h"
#include "support/TestSupport.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;

std::string Hex(const unsigned char* bytes, size_t size) {
  std::ostringstream hex;
  for (size_t i = 0; i < size; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 15];
  }
  return hex.str();
}

TEST(SHA256Long, MessageOver512MiBKeepsTheBitLengthModulo2To32) {
  const uint64_t length = (uint64_t{1} << 29) + 37;
  std::vector<unsigned char> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i)
    chunk[i] = static_cast<unsigned char>((i * 131 + (i >> 8)) & 0xFF);

  SHA256 context;
  context.init();
  uint64_t left = length;
  while (left > 0) {
    const auto piece = static_cast<unsigned int>(std::min<uint64_t>(left, kChunk));
    context.update(chunk.data(), piece);
    left -= piece;
  }
  unsigned char digest[SHA256::DIGEST_SIZE];
  context.final(digest);

  const std::string script =
      (VelmoraTest::SourceDir() / "tests/crypto/sha256_long_reference.py").string();
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' " + std::to_string(length));
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream fields(result.output);
  std::string enginesForm, fipsForm;
  fields >> enginesForm >> fipsForm;
  ASSERT_EQ(enginesForm.size(), 64u) << result.output;
  EXPECT_EQ(Hex(digest, sizeof digest), enginesForm);
  // The point of the form: from 2^29 bytes on it is not the FIPS 180-4 digest.
  EXPECT_NE(Hex(digest, sizeof digest), fipsForm);
}

}  // namespace
