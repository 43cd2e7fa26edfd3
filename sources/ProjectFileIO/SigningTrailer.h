#pragma once
// The signing trailer that ends a signed native volume file (.vlg), and the
// check of a signed file's content. Layout: docs/formats/vlg.md, "Signing
// trailer". This build only reads signed files; it never signs.
//
//   T        int32    trailer version (kSigningTrailerVersion)
//   T + 4    int32    hash length, always 64
//   T + 8    64 bytes hash: lower-case hex SHA-256 (the engine's form, see
//                     crypto/SHA256.h) of the file bytes [8, T)
//   T + 72   32 bytes Ed25519 public key
//   T + 104  64 bytes Ed25519 signature over the 32-byte digest (zeros when
//                     self-signed)
//   T + 168  uint64   T
//   T + 176  uint32   kSigningTrailerTag, the bytes "SGTR"
//
// The block index table ends at T. The hash leaves out the magic number and
// the version word, whose signature flags are set after hashing.
//
// Threads: pure functions over their arguments; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace SB {
class FileHandle;
}

namespace ProjectIO {

constexpr uint32_t kSigningTrailerTag = 0x52544753;  // "SGTR"
constexpr int32_t kSigningTrailerVersion = 1;
constexpr uint64_t kSigningTrailerBytes = 180;
// The first byte the hash covers.
constexpr uint64_t kSignedContentStart = 8;

using SigningKey = std::array<uint8_t, 32>;

struct SigningTrailer {
  std::string hash;  // 64 lower-case hex digits
  SigningKey publicKey{};
  std::array<uint8_t, 64> signature{};
  uint64_t offset = 0;  // T: where the trailer starts and the signed bytes end
};

enum class TrailerRead {
  Absent,   // the file does not end in the trailer tag
  Ok,       // parsed and consistent
  Invalid,  // ends in the tag but the trailer is damaged (the reason is given)
  Newer,    // a trailer version this build does not know
};

// Reads the trailer at the end of a file of `fileSize` bytes (the handle's
// position is left anywhere). Every field is checked: T lies where a trailer
// of this version must start (and behind the 36-byte header), the hash is 64
// lower-case hex digits.
TrailerRead ReadSigningTrailer(const SB::FileHandle& file, uint64_t fileSize,
                               SigningTrailer& trailer, std::string& why);

enum class SignatureCheck {
  Verified,      // the content matches its hash (and, unless self-signed, its signature)
  NotSigned,     // no signature flag or no trailer
  Unreadable,    // the file or its trailer cannot be read
  HashMismatch,  // the content was changed after signing
  UntrustedKey,  // signed with a key the caller does not trust
  BadSignature,  // the signature does not match the content under its key
};

// Checks a signed volume file completely: re-hashes bytes [8, T) and
// compares with the trailer's hash; unless the file is only self-signed
// (IO_SELF_SIGNED without IO_SIGNED or IO_SIGNED_CUSTOM_KEY) the trailer's
// public key must be one of `trustedKeys` (keys are configuration, never
// built in) and its signature must verify over the raw digest. Reads the
// whole file: callers run it off the engine thread. `why` tells what failed.
SignatureCheck VerifySignedProjectFile(const boost::filesystem::path& vlgPath,
                                       const std::vector<SigningKey>& trustedKeys,
                                       std::string& why);

}  // namespace ProjectIO
