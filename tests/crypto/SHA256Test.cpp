/*
 * Compares the SHA-256 forms, which take a string, a pointer and size, an open file or pieces fed
 * to a context, with the system's sha256sum and with known digests. Messages come from seeded
 * generators, so a failure repeats with the same bytes. The file tests also check that the read
 * position is put back, both on success and when the file is too short.
 */
#include "crypto/SHA256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

namespace {

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The digest of a file as the system's sha256sum reports it.
std::string SystemDigest(const std::filesystem::path& path) {
  // The output starts with the 64 hex digits of the digest, followed by the file name, which is
  // cut off.
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("sha256sum '" + path.string() + "'");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(result.status, 0) << "sha256sum failed on " << path;
  return result.output.substr(0, 64);
}

// Feeds the message to update in pieces of random sizes, some of them empty.
std::string PiecewiseDigest(const std::string& message, uint32_t seed) {
  std::mt19937 random(seed);
  SHA256 context;
  context.init();
  size_t offset = 0;
  while (offset < message.size()) {
    // Pieces are 0 to 149 bytes, capped by what is left. An empty piece leaves the offset where it
    // is, and the loop simply draws again.
    const size_t piece = std::min<size_t>(random() % 150, message.size() - offset);
    context.update(reinterpret_cast<const unsigned char*>(message.data()) + offset,
                   static_cast<unsigned int>(piece));
    offset += piece;
  }
  unsigned char digest[SHA256::DIGEST_SIZE];
  context.final(digest);
  std::ostringstream hex;
  for (unsigned char byte : digest) {
    static const char kDigits[] = "0123456789abcdef";
    hex << kDigits[byte >> 4] << kDigits[byte & 15];
  }
  return hex.str();
}

class SHA256Lengths : public ::testing::TestWithParam<size_t> {};

// Around the one/two final block boundary (55/56), whole blocks, the 65,535
// piece size of the sha256 functions, and larger.
INSTANTIATE_TEST_SUITE_P(AroundBoundaries, SHA256Lengths,
                         ::testing::Values(0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65535,
                                           65536, 200003));

TEST_P(SHA256Lengths, AllFormsMatchSha256sum) {
  VelmoraTest::TempDir dir;
  const size_t length = GetParam();
  // The seed depends on the length, so a short message is not just the beginning of a longer one.
  const std::string message = RandomBytes(length, static_cast<uint32_t>(length) + 17);
  const auto path = dir / "message.bin";
  VelmoraTest::WriteFileBytes(path, message);
  const std::string expected = SystemDigest(path);
  // Ends the test here if sha256sum gave no full digest, before each form is reported as wrong.
  ASSERT_EQ(expected.size(), 64u);

  EXPECT_EQ(sha256(message), expected);
  EXPECT_EQ(sha256(message.data(), message.size()), expected);
  EXPECT_EQ(PiecewiseDigest(message, 1), expected);
  EXPECT_EQ(PiecewiseDigest(message, 2), expected);

  SB::FileHandle file(new SB::DiskFile(path.string(), SB::IFile::FILE_READ), path.string());
  ASSERT_TRUE(file.Valid());
  EXPECT_EQ(sha256(file, length), expected);
}

TEST(SHA256, KnownDigestsOfShortTexts) {
  EXPECT_EQ(sha256(std::string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256(std::string("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This text has 56 bytes; with the marker byte and the 8-byte length it needs 65, so the padding
  // spills into a second block.
  EXPECT_EQ(sha256(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SHA256, FinalDoesNotResetAndInitStartsAgain) {
  SHA256 context;
  unsigned char first[SHA256::DIGEST_SIZE];
  unsigned char second[SHA256::DIGEST_SIZE];
  context.init();
  context.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  context.final(first);
  context.init();
  context.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  context.final(second);
  EXPECT_EQ(0, std::memcmp(first, second, sizeof first));
  // The first and last bytes of the known digest of "abc". Two equal but wrong digests would pass
  // the comparison above.
  EXPECT_EQ(first[0], 0xba);
  EXPECT_EQ(first[31], 0xad);
}

TEST(SHA256, FileFormHashesFromTheStartAndRestoresThePosition) {
  const std::string content = RandomBytes(100000, 5);
  SB::FileHandle file(new SB::MemoryFileCopy(content.data(), content.size()), "memory");
  // Hashing from here instead of from the start would give another digest.
  file.Seek(12345);
  EXPECT_EQ(sha256(file, 70000), sha256(content.substr(0, 70000)));
  EXPECT_EQ(file.Tell(), 12345u);
}

TEST(SHA256, FileShorterThanTheLengthGivesNoDigest) {
  // The sink has to exist before the failing call so that it can record the message.
  VelmoraTest::RecordingSink log;
  const std::string content = RandomBytes(1000, 6);
  SB::FileHandle file(new SB::MemoryFileCopy(content.data(), content.size()), "short.bin");
  file.Seek(10);
  // One byte more than the file holds. The answer is an empty string, and the position set above
  // must still be restored.
  EXPECT_EQ(sha256(file, 1001), "");
  EXPECT_EQ(file.Tell(), 10u);
  EXPECT_TRUE(log.Contains("E: SHA-256: short.bin holds fewer than the 1001 bytes to hash"))
      << log.Text();
  // The whole file still hashes normally.
  EXPECT_EQ(sha256(file, 1000), sha256(content));
}

}  // namespace
