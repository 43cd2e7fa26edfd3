/*
 * Exercises Ed25519 key creation, signature verification, key agreement, the group and scalar
 * helpers beneath them, and SHA-512. Expected results come from fixed vectors, from a Python
 * script and from the system's sha512sum, so python3 and sha512sum must be installed. Keys,
 * signatures and digests are compared as lowercase hex, which keeps a failed comparison readable.
 * AddOrder builds the non-reduced signatures that verification has to refuse. The seeded test
 * exchanges two text files with the script and reads the answers in the order in which it wrote
 * the cases.
 */
#include "crypto/Ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "crypto/internal/Ed25519Group.h"
#include "crypto/internal/Sha512.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two digits make one byte, so "af82" gives af, 82 and an empty string gives an empty vector. An
// odd last digit is dropped by the division, and a pair such as "zz" makes std::stoi throw, which
// fails the test.
Bytes FromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// High digit first and in lowercase, because the results are compared as text with lowercase
// vectors and with the output of other programs.
std::string ToHex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}
std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// S + L, little-endian, for a 32-byte S.
Bytes AddOrder(const unsigned char* s) {
  // The lowest byte comes first: the closing 10 is byte 31 and contributes 2^252, the leading term
  // of L.
  static const Bytes kOrder =
      FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  Bytes sum(32);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // At most 255 + 255 + 1 = 511, so the carry into the next byte is 0 or 1.
    const unsigned total = s[i] + kOrder[i] + carry;
    sum[i] = static_cast<unsigned char>(total);
    carry = total >> 8;
  }
  // No carry is lost at the top as long as S is below L: the sum then stays under 2L, which fits
  // in 254 bits.
  return sum;
}

// All fields but the name are hex text. The signature is R followed by S, 32 bytes each, and an
// empty message string stands for a message of no bytes.
struct RfcVector {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const RfcVector kRfcVectors[] = {
    {"Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"Test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RfcVector. Without it a failure would print the raw bytes of the struct's pointers.
void PrintTo(const RfcVector& vector, std::ostream* out) { *out << vector.name; }

class Ed25519Rfc8032 : public ::testing::TestWithParam<RfcVector> {};
// The vector's name becomes part of the test's name, so it has to be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Vectors, Ed25519Rfc8032, ::testing::ValuesIn(kRfcVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs one vector through key creation, then through verification of the good signature, and after
// that through variations that must each give 0. The same key pair serves all steps.
TEST_P(Ed25519Rfc8032, KeyPairAndVerification) {
  const RfcVector& v = GetParam();
  const Bytes seed = FromHex(v.seed);
  const Bytes message = FromHex(v.message);
  Bytes signature = FromHex(v.signature);
  unsigned char publicKey[32];
  unsigned char privateKey[64];
  CreateEd25519KeyPair(publicKey, privateKey, seed.data());
  EXPECT_EQ(ToHex(publicKey, 32), v.publicKey);

  // The private key is SHA-512 of the seed with the first half clamped.
  unsigned char digest[64];
  ASSERT_EQ(SB::Crypto::Sha512(seed.data(), seed.size(), digest), 0);
  // 248 clears the lowest three bits, which makes the scalar a multiple of 8. The next line clears
  // bit 255 and sets bit 254: a byte 05 becomes 45, and ff becomes 7f. The second half of the
  // digest stays as it is.
  digest[0] &= 248;
  digest[31] = static_cast<unsigned char>((digest[31] & 127) | 64);
  EXPECT_EQ(ToHex(privateKey, 64), ToHex(digest, 64));

  EXPECT_EQ(VerifyEd25519Signature(signature.data(), message.data(), message.size(), publicKey), 1);

  // Any changed byte of R or S, or of the message, is refused.
  for (int i = 0; i < 64; ++i) {
    Bytes damaged = signature;
    // Flipping the lowest bit keeps a damaged S below L: the top byte of S is between 0a and 0d in
    // these vectors and stays under 10. A range check on S therefore cannot be what refuses it;
    // the signature equation has to.
    damaged[i] ^= 0x01;
    EXPECT_EQ(VerifyEd25519Signature(damaged.data(), message.data(), message.size(), publicKey), 0)
        << "signature byte " << i;
  }
  // An appended zero byte changes nothing but the length and the tail, so this catches a message
  // hashed without regard to its true size.
  Bytes longer = message;
  longer.push_back(0);
  EXPECT_EQ(VerifyEd25519Signature(signature.data(), longer.data(), longer.size(), publicKey), 0);
  // Test1 has an empty message, and back() on an empty vector is undefined.
  if (!message.empty()) {
    Bytes changed = message;
    changed.back() ^= 0x80;
    EXPECT_EQ(VerifyEd25519Signature(signature.data(), changed.data(), changed.size(), publicKey),
              0);
  }

  // S + L names the same scalar but is not the reduced form: refused.
  const Bytes stretched = AddOrder(signature.data() + 32);
  // For Test1 the top byte 0b plus 10 gives 1b, which is 27. A value of 32 or more would set one
  // of the top three bits, and the refusal below would no longer show that S is compared with L.
  ASSERT_LT(stretched[31], 32) << "must pass the top-bits test to reach the order test";
  // This overwrites the good signature in place, so checks that need the valid one belong above.
  std::copy(stretched.begin(), stretched.end(), signature.begin() + 32);
  EXPECT_EQ(VerifyEd25519Signature(signature.data(), message.data(), message.size(), publicKey), 0);
}

TEST(Ed25519, SignatureWithTopBitsOfSSetIsRefused) {
  const RfcVector& v = kRfcVectors[0];
  const Bytes publicKey = FromHex(v.publicKey);
  // Byte 63 is the top byte of S, so these are bits 253, 254 and 255 of the scalar. In Test1 the
  // byte 0b becomes 2b, 4b or 8b, all beyond L. A null pointer with length 0 passes that vector's
  // empty message.
  for (unsigned char bit : {0x20, 0x40, 0x80}) {
    Bytes signature = FromHex(v.signature);
    signature[63] |= bit;
    EXPECT_EQ(VerifyEd25519Signature(signature.data(), nullptr, 0, publicKey.data()), 0)
        << int(bit);
  }
}

TEST(Ed25519, PublicKeyWithoutAPointIsRefused) {
  // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root, so no x exists.
  Bytes publicKey(32, 0);
  // The key holds y with its lowest byte first and the sign of x in the top bit of byte 31, so
  // this is y = 2 with the sign bit clear.
  publicKey[0] = 2;
  const Bytes signature = FromHex(kRfcVectors[0].signature);
  EXPECT_EQ(VerifyEd25519Signature(signature.data(), nullptr, 0, publicKey.data()), 0);
}

// Encodings of points of order 1, 2, 4 and 8.
const char* const kSmallOrderKeys[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // neutral, y = 1
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = -1
    "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0
    "0000000000000000000000000000000000000000000000000000000000000080",  // y = 0, other x
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
};

class Ed25519SmallOrderKey : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Keys, Ed25519SmallOrderKey, ::testing::ValuesIn(kSmallOrderKeys));

// A clamped scalar is a multiple of 8, and 8 times a point of order 1, 2, 4 or 8 is the neutral
// element. The result would be the same for every private key, so the call must return 0 instead
// of giving a secret.
TEST_P(Ed25519SmallOrderKey, KeyAgreementRefusesIt) {
  unsigned char publicKey[32];
  unsigned char privateKey[64];
  const Bytes seed = FromHex(kRfcVectors[1].seed);
  CreateEd25519KeyPair(publicKey, privateKey, seed.data());
  const Bytes hostile = FromHex(GetParam());
  unsigned char secret[32];
  // The pattern makes the later check meaningful: zeros can only be there if the refusing call
  // wrote them.
  std::memset(secret, 0xAA, sizeof secret);
  EXPECT_EQ(ComputeSharedSecretFromEd25519Keys(secret, hostile.data(), privateKey), 0);
  EXPECT_EQ(ToHex(secret, 32), std::string(64, '0'));
}

// 1,000 seeded cases against python3-cryptography (tests/crypto/ed25519_reference.py):
// key pairs, verification of its signatures, refusal of S + L by both sides,
// and key agreement against its X25519.
TEST(Ed25519, SeededCasesAgreeWithPythonCryptography) {
  constexpr int kCases = 1000;
  VelmoraTest::TempDir dir;
  // A fixed seed gives the same cases on each run. The draws are taken in sequence, seeds first
  // and then each message's length and bytes, so reordering them changes all later cases.
  std::mt19937_64 random(0x5EED2551);
  // Case i uses seeds i and i + 1, the second as the other party, so the last case needs one seed
  // more than there are cases.
  std::vector<Bytes> seeds(kCases + 1, Bytes(32));
  std::vector<Bytes> messages(kCases);
  for (auto& seed : seeds)
    for (auto& byte : seed) byte = static_cast<unsigned char>(random());
  {
    // The enclosing braces close the stream, and so flush it, before the script opens the file.
    std::ofstream input(dir / "cases.txt");
    for (int i = 0; i < kCases; ++i) {
      // Lengths run from 0 to 299, which covers empty messages and ones that span several SHA-512
      // blocks.
      messages[i].resize(random() % 300);
      for (auto& byte : messages[i]) byte = static_cast<unsigned char>(random());
      // Fields are separated by spaces, so an empty message is written as "-"; an empty field
      // would vanish and shift the next one into its place.
      input << ToHex(seeds[i]) << ' ' << (messages[i].empty() ? "-" : ToHex(messages[i])) << ' '
            << ToHex(seeds[i + 1]) << '\n';
    }
  }
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/crypto/ed25519_reference.py").string();
  const auto run =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" + (dir / "cases.txt").string() +
                              "' '" + (dir / "reference.txt").string() + "' 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;

  std::vector<std::array<unsigned char, 32>> publicKeys(kCases + 1);
  std::vector<std::array<unsigned char, 64>> privateKeys(kCases + 1);
  for (int i = 0; i <= kCases; ++i)
    CreateEd25519KeyPair(publicKeys[i].data(), privateKeys[i].data(), seeds[i].data());

  std::ifstream reference(dir / "reference.txt");
  int failures = 0;
  for (int i = 0; i < kCases && failures < 5; ++i) {
    std::string publicHex, signatureHex, stretchedAccepted, sharedHex;
    // Stops at once when the answers run out or cannot be read, since the later comparisons would
    // use empty strings.
    ASSERT_TRUE(reference >> publicHex >> signatureHex >> stretchedAccepted >> sharedHex)
        << "case " << i;
    const Bytes signature = FromHex(signatureHex);
    const Bytes& message = messages[i];
    const int before = ::testing::Test::HasFailure() ? 1 : 0;

    EXPECT_EQ(ToHex(publicKeys[i].data(), 32), publicHex) << "case " << i;
    EXPECT_EQ(VerifyEd25519Signature(signature.data(), message.data(), message.size(),
                                     publicKeys[i].data()),
              1)
        << "case " << i;
    // Another key does not verify it.
    EXPECT_EQ(VerifyEd25519Signature(signature.data(), message.data(), message.size(),
                                     publicKeys[i + 1].data()),
              0)
        << "case " << i;
    Bytes stretched = signature;
    const Bytes sPlusL = AddOrder(signature.data() + 32);
    std::copy(sPlusL.begin(), sPlusL.end(), stretched.begin() + 32);
    EXPECT_EQ(stretchedAccepted, "0") << "case " << i;
    EXPECT_EQ(VerifyEd25519Signature(stretched.data(), message.data(), message.size(),
                                     publicKeys[i].data()),
              0)
        << "case " << i;

    unsigned char mine[32];
    unsigned char theirs[32];
    // Each side joins its own private key with the other's public key, and both must reach the
    // same secret, which is also the one the script reports.
    EXPECT_EQ(
        ComputeSharedSecretFromEd25519Keys(mine, publicKeys[i + 1].data(), privateKeys[i].data()),
        1);
    EXPECT_EQ(
        ComputeSharedSecretFromEd25519Keys(theirs, publicKeys[i].data(), privateKeys[i + 1].data()),
        1);
    EXPECT_EQ(ToHex(mine, 32), sharedHex) << "case " << i;
    EXPECT_EQ(ToHex(mine, 32), ToHex(theirs, 32)) << "case " << i;
    if (!before && ::testing::Test::HasFailure()) ++failures;
  }
}

TEST(Ed25519, KeyAgreementClampsARawPrivateKey) {
  unsigned char publicKey[32];
  unsigned char privateKey[64];
  const Bytes seed = FromHex(kRfcVectors[2].seed);
  CreateEd25519KeyPair(publicKey, privateKey, seed.data());
  unsigned char otherPublic[32];
  unsigned char otherPrivate[64];
  const Bytes otherSeed = FromHex(kRfcVectors[0].seed);
  CreateEd25519KeyPair(otherPublic, otherPrivate, otherSeed.data());

  unsigned char unclamped[64];
  std::memcpy(unclamped, privateKey, 64);
  // Undoes the clamping bit by bit: the low three bits are set, bit 255 is set and bit 254 is
  // cleared. A byte 31 of 45 becomes c5 and then 85; clamping it again gives 05 and then 45. The
  // two secrets agree only if key agreement clamps the scalar itself.
  unclamped[0] |= 7;
  unclamped[31] |= 128;
  unclamped[31] &= static_cast<unsigned char>(~64);
  unsigned char a[32];
  unsigned char b[32];
  ASSERT_EQ(ComputeSharedSecretFromEd25519Keys(a, otherPublic, privateKey), 1);
  ASSERT_EQ(ComputeSharedSecretFromEd25519Keys(b, otherPublic, unclamped), 1);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}

// The constant tables against multiples computed from the decoded base point.
TEST(Ed25519, BaseTablesHoldTheMultiplesOfB) {
  using namespace SB::Crypto::Ed25519Detail;
  // The standard encoding of B; the decoder yields -B.
  const Bytes encodedB =
      FromHex("5866666666666666666666666666666666666666666666666666666666666666");
  GeP3 minusB;
  ASSERT_TRUE(GeFromBytesNegateVartime(minusB, encodedB.data()));
  GeP3 zero;
  GeP3Identity(zero);
  // Subtracting -B from the neutral element gives B back.
  GeP3 base = GeP1P1ToP3(GeSub(zero, GeP3ToCached(minusB)));

  // A table entry is not in the form GeP3ToBytes takes, so it is first added to the neutral
  // element. Comparing encodings is needed because one point can have many projective coordinates.
  auto encodePrecomp = [&](const GePrecomp& q) {
    unsigned char bytes[32];
    GeP3ToBytes(bytes, GeP1P1ToP3(GeMixedAdd(zero, q)));
    return ToHex(bytes, 32);
  };
  auto encode = [](const GeP3& p) {
    unsigned char bytes[32];
    GeP3ToBytes(bytes, p);
    return ToHex(bytes, 32);
  };
  EXPECT_EQ(encode(base), ToHex(encodedB));

  GeP3 groupBase = base;  // 256^i B
  // Entry [i][j] must be (j + 1) * 256^i * B: [0][0] is B itself, and [1][2] is 3 * 256 = 768
  // times B.
  for (int i = 0; i < 32; ++i) {
    GeP3 multiple = groupBase;
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(encodePrecomp(kBaseMultiplesTable[i][j]), encode(multiple)) << i << "," << j;
      multiple = GeP1P1ToP3(GeAdd(multiple, GeP3ToCached(groupBase)));
    }
    // Eight doublings multiply by 2^8 = 256 and move on to the next row's base.
    for (int k = 0; k < 8; ++k) groupBase = GeP1P1ToP3(GeP3Double(groupBase));
  }
  // Starting at B and adding 2B each time gives B, 3B, 5B and so on up to 15B for k = 7.
  GeP3 odd = base;
  const GeCached twice = GeP3ToCached(GeP1P1ToP3(GeP3Double(base)));
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(encodePrecomp(kBaseOddMultiplesTable[k]), encode(odd)) << k;
    odd = GeP1P1ToP3(GeAdd(odd, twice));
  }
}

TEST(Ed25519, ScalarReductionModuloTheOrder) {
  using SB::Crypto::Ed25519Detail::ScReduce;
  const Bytes order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned char wide[64] = {};
  unsigned char reduced[32];
  // L reduces to 0, L + 5 to 5, 2^512 - 1 to its known remainder.
  std::memcpy(wide, order.data(), 32);
  ScReduce(reduced, wide);
  EXPECT_EQ(ToHex(reduced, 32), std::string(64, '0'));
  // The lowest byte of L is ed, so adding 5 gives f2 and needs no carry into the next byte.
  wide[0] = static_cast<unsigned char>(wide[0] + 5);
  ScReduce(reduced, wide);
  EXPECT_EQ(reduced[0], 5);
  std::memset(wide, 0xFF, sizeof wide);
  ScReduce(reduced, wide);
  // (2^512 - 1) mod L, computed with Python's integers.
  EXPECT_EQ(ToHex(reduced, 32), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903");
}

// SHA-512 inside the Ed25519 code against the system's sha512sum, around its
// padding boundaries (111/112 bytes pending) and for split feeds.
TEST(Sha512, MatchesSha512sumAroundPaddingBoundaries) {
  VelmoraTest::TempDir dir;
  std::mt19937 random(9);
  // SHA-512 appends one marker byte and a 16-byte length to fill 128-byte blocks. With 111 bytes
  // pending, 111 + 1 + 16 = 128 just fits; 112 needs another block. 239 and 240 repeat this after
  // one whole block.
  for (size_t length : {0, 1, 111, 112, 113, 127, 128, 129, 239, 240, 1000}) {
    Bytes message(length);
    for (auto& byte : message) byte = static_cast<unsigned char>(random());
    VelmoraTest::WriteFileBytes(dir / "m.bin", std::string(message.begin(), message.end()));
    const auto result = VelmoraTest::RunCommand("sha512sum '" + (dir / "m.bin").string() + "'");
    ASSERT_EQ(result.status, 0);
    unsigned char digest[64];
    // For length 0 the vector's data pointer may be null, and the call must still return 0.
    ASSERT_EQ(SB::Crypto::Sha512(message.data(), message.size(), digest), 0);
    EXPECT_EQ(ToHex(digest, 64), result.output.substr(0, 128)) << length;

    SB::Crypto::Sha512Context context;
    ASSERT_EQ(SB::Crypto::Sha512Init(&context), 0);
    // Lengths 0 and 1 make the first feed empty. Length 1000 splits into 333 and 667, so the
    // second feed begins with 333 - 2 * 128 = 77 bytes pending.
    const size_t split = length / 3;
    ASSERT_EQ(SB::Crypto::Sha512Update(&context, message.data(), split), 0);
    ASSERT_EQ(SB::Crypto::Sha512Update(&context, message.data() + split, length - split), 0);
    ASSERT_EQ(SB::Crypto::Sha512Final(&context, digest), 0);
    EXPECT_EQ(ToHex(digest, 64), result.output.substr(0, 128)) << length << " split";
  }
}

// These functions return 0 for success and 1 for refusal, unlike the signature calls, where 1
// means success.
TEST(Sha512, RefusesNullPointersAndABrokenContext) {
  unsigned char digest[64];
  SB::Crypto::Sha512Context context;
  EXPECT_EQ(SB::Crypto::Sha512Init(nullptr), 1);
  ASSERT_EQ(SB::Crypto::Sha512Init(&context), 0);
  EXPECT_EQ(SB::Crypto::Sha512Update(nullptr, digest, 1), 1);
  EXPECT_EQ(SB::Crypto::Sha512Final(&context, nullptr), 1);
  // 128 bytes are a whole block, more than can be waiting for completion, so both calls must
  // refuse the context.
  context.pending = 128;
  EXPECT_EQ(SB::Crypto::Sha512Update(&context, digest, 1), 1);
  EXPECT_EQ(SB::Crypto::Sha512Final(&context, digest), 1);
}

}  // namespace
