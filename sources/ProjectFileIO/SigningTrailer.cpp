/*
 * Reads the trailer at the end of a signed volume file and checks the file's content against it.
 * VerifySignedProjectFile leads: it reads the header for the signature flags, has
 * ReadSigningTrailer find and parse the trailer, then hashes the content up to the trailer's
 * start. Only after the hash matches are the key and the signature looked at. The functions share
 * one file handle and each seeks before it reads, so none relies on where the previous one left
 * the position.
 */
#include "ProjectFileIO/SigningTrailer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ProjectFileIO/VolumeFileFormat.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "crypto/Ed25519.h"
#include "crypto/SHA256.h"

namespace ProjectIO {

namespace {

constexpr int32_t kHashLength = 64;
// Reading in pieces of 1 MiB keeps memory use constant for large files and each count within the
// unsigned int that the hash update takes.
constexpr size_t kHashChunk = size_t{1} << 20;

// Upper-case digits are refused because the hash is later compared as text with ToHex's lower-case
// output. An empty string would pass; the caller hands in 64 characters.
bool IsLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string ToHex(const unsigned char* bytes, size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string text(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    // The high four bits come first: byte 0xA7 becomes "a7".
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

// The digest of bytes [begin, end) in the engine's SHA-256 form.
bool DigestRange(const SB::FileHandle& file, uint64_t begin, uint64_t end,
                 unsigned char digest[SHA256::DIGEST_SIZE]) {
  SHA256 sha;
  sha.init();
  std::vector<unsigned char> chunk(kHashChunk);
  file.Seek(static_cast<size_t>(begin));
  // A range of 2.5 MiB takes three reads, of 1, 1 and 0.5 MiB. After a failed read the digest is
  // left unwritten, so callers must check the result.
  for (uint64_t at = begin; at < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(end - at, kHashChunk));
    if (!file.Read(reinterpret_cast<char*>(chunk.data()), count)) return false;
    sha.update(chunk.data(), static_cast<unsigned int>(count));
    at += count;
  }
  sha.final(digest);
  return true;
}

}  // namespace

TrailerRead ReadSigningTrailer(const SB::FileHandle& file, uint64_t fileSize,
                               SigningTrailer& trailer, std::string& why) {
  uint32_t tag = 0;
  // Sizes are unsigned, so a file under 4 bytes must leave before the subtraction below wraps
  // round.
  if (fileSize < 4) return TrailerRead::Absent;
  file.Seek(static_cast<size_t>(fileSize - 4));
  if (!file.ReadUInt(tag) || tag != kSigningTrailerTag) return TrailerRead::Absent;

  // At least 36 + 180 = 216 bytes are needed, which also keeps the later subtractions from
  // wrapping.
  if (fileSize < kFileHeaderBytes + kSigningTrailerBytes) {
    why = "the file is too short to hold it";
    return TrailerRead::Invalid;
  }
  uint64_t start = 0;
  file.Seek(static_cast<size_t>(fileSize - 12));
  if (!file.ReadUInt64(start)) {
    why = "its offset cannot be read";
    return TrailerRead::Invalid;
  }
  // The version is read first, so that a longer trailer of a newer version
  // is reported as such rather than as damage.
  int32_t version = 0;
  // The last 12 bytes are the offset and the tag, and the version needs 4 more before them. In a
  // file of 1000 bytes the start may lie from 36 to 984.
  if (start < kFileHeaderBytes || start > fileSize - 16) {
    why = "its offset " + std::to_string(start) + " lies outside the file";
    return TrailerRead::Invalid;
  }
  file.Seek(static_cast<size_t>(start));
  if (!file.ReadInt(version)) {
    why = "its version cannot be read";
    return TrailerRead::Invalid;
  }
  if (version > kSigningTrailerVersion) return TrailerRead::Newer;
  if (version != kSigningTrailerVersion) {
    why = "its version " + std::to_string(version) + " is unknown";
    return TrailerRead::Invalid;
  }
  // With the version known the size is known too, so just one start is right: 820 in a file of
  // 1000 bytes.
  if (start != fileSize - kSigningTrailerBytes) {
    why = "its offset " + std::to_string(start) + " does not match its size";
    return TrailerRead::Invalid;
  }
  int32_t length = 0;
  std::string hash(kHashLength, '\0');
  SigningTrailer read;
  if (!file.ReadInt(length) || length != kHashLength) {
    why = "its hash is not 64 characters long";
    return TrailerRead::Invalid;
  }
  if (!file.Read(hash.data(), hash.size()) || !IsLowerHex(hash)) {
    why = "its hash is not 64 hexadecimal digits";
    return TrailerRead::Invalid;
  }
  if (!file.Read(reinterpret_cast<char*>(read.publicKey.data()), read.publicKey.size()) ||
      !file.Read(reinterpret_cast<char*>(read.signature.data()), read.signature.size())) {
    why = "its key or signature cannot be read";
    return TrailerRead::Invalid;
  }
  // The caller's trailer is assigned only here, so it is unchanged after any other outcome.
  read.hash = std::move(hash);
  read.offset = start;
  trailer = std::move(read);
  return TrailerRead::Ok;
}

SignatureCheck VerifySignedProjectFile(const boost::filesystem::path& vlgPath,
                                       const std::vector<SigningKey>& trustedKeys,
                                       std::string& why) {
  const SB::FileHandle file =
      SB::FileSystem::OpenFile(vlgPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    why = "the file cannot be opened";
    return SignatureCheck::Unreadable;
  }
  FileHeader header;
  if (!ReadFileHeader(file, header) || header.magic != kVolumeFileMagic) {
    why = "it is not a native volume file";
    return SignatureCheck::Unreadable;
  }
  const int32_t flags = header.version & kSignatureFlags;
  if (flags == 0) {
    why = "it carries no signature flag";
    return SignatureCheck::NotSigned;
  }
  SigningTrailer trailer;
  switch (ReadSigningTrailer(file, file.GetSize(), trailer, why)) {
    case TrailerRead::Ok: break;
    case TrailerRead::Absent: why = "it has no signing trailer"; return SignatureCheck::NotSigned;
    case TrailerRead::Newer:
      why = "its signing trailer was written by a newer version";
      return SignatureCheck::Unreadable;
    case TrailerRead::Invalid:
      // `why` already holds the reason from ReadSigningTrailer and is extended, not replaced.
      why = "its signing trailer is damaged: " + why;
      return SignatureCheck::Unreadable;
  }
  unsigned char digest[SHA256::DIGEST_SIZE];
  // The start was checked to lie at 36 or later, so the range from 8 is never empty.
  if (!DigestRange(file, kSignedContentStart, trailer.offset, digest)) {
    why = "its content cannot be read";
    return SignatureCheck::Unreadable;
  }
  if (ToHex(digest, sizeof digest) != trailer.hash) {
    why = "its content does not match the hash it was signed with";
    return SignatureCheck::HashMismatch;
  }
  if ((flags & (IO_SIGNED | IO_SIGNED_CUSTOM_KEY)) == 0) return SignatureCheck::Verified;
  // With an empty key list each file that gets this far ends as UntrustedKey, before its signature
  // is examined.
  if (std::find(trustedKeys.begin(), trustedKeys.end(), trailer.publicKey) == trustedKeys.end()) {
    why = "it was signed with a key that is not trusted";
    return SignatureCheck::UntrustedKey;
  }
  // The signature covers the 32 raw digest bytes, not their hex text; a result other than 1 counts
  // as a mismatch.
  if (VerifyEd25519Signature(trailer.signature.data(), digest, sizeof digest,
                             trailer.publicKey.data()) != 1) {
    why = "its signature does not match its content";
    return SignatureCheck::BadSignature;
  }
  return SignatureCheck::Verified;
}

}  // namespace ProjectIO
