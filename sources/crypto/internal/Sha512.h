#pragma once
// SHA-512 (FIPS 180-4) for the Ed25519 operations.
//
// Each step answers 0 on success and 1 when a pointer is null or the context's
// pending length is out of range (a context that was never initialised or was
// overwritten). The length counter is 64-bit: messages up to 2^61 bytes.

#include <cstddef>
#include <cstdint>

namespace SB::Crypto {

struct Sha512Context {
  uint64_t length = 0;  // bytes of the message so far
  uint64_t state[8] = {};
  uint32_t pending = 0;  // bytes waiting in buffer (0 to 127)
  unsigned char buffer[128] = {};
};

constexpr size_t kSha512DigestSize = 64;

int Sha512Init(Sha512Context* context);
int Sha512Update(Sha512Context* context, const unsigned char* message, uint64_t length);
int Sha512Final(Sha512Context* context, unsigned char* digest);
int Sha512(const unsigned char* message, uint64_t length, unsigned char* digest);

}  // namespace SB::Crypto
