/*
 * Builds key generation, signature verification and key agreement from the field, point and scalar
 * routines of Ed25519Group and from SHA-512. A key pair is a hashed, clamped seed and its multiple
 * of the base point. Verification recomputes the point R from the public key, the message and S,
 * then compares encodings. Key agreement leaves the Edwards curve and runs a Montgomery ladder on
 * the u coordinate alone.
 */
#include "crypto/Ed25519.h"

#include <cstring>

#include "crypto/internal/Ed25519Group.h"
#include "crypto/internal/Sha512.h"

using namespace SB::Crypto;
using namespace SB::Crypto::Ed25519Detail;

namespace {

void Clamp(unsigned char scalar[32]) {
  // Clearing the low three bits makes the scalar a multiple of 8, which cancels small-order
  // components; bit 254 is set and bit 255 cleared, as GeScalarMultBase needs for its top digit.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
}

}  // namespace

void CreateEd25519KeyPair(unsigned char* publicKey, unsigned char* privateKey,
                          const unsigned char* seed) {
  Sha512(seed, 32, privateKey);
  Clamp(privateKey);
  GeP3 A;
  GeScalarMultBase(A, privateKey);
  GeP3ToBytes(publicKey, A);
}

int VerifyEd25519Signature(const unsigned char* signature, const unsigned char* message,
                           uint64_t messageLength, const unsigned char* publicKey) {
  // S must be a reduced scalar. Without this check S + L (and further
  // multiples) would verify as well, giving every signature several forms.
  if (signature[63] & 224) return 0;
  if (!ScIsCanonical(signature + 32)) return 0;

  GeP3 minusA;
  // The key is decoded as -A, so the sum below gives S*B - h*A, which equals R for a valid
  // signature.
  if (!GeFromBytesNegateVartime(minusA, publicKey)) return 0;

  Sha512Context context;
  unsigned char digest[kSha512DigestSize];
  if (Sha512Init(&context) != 0 || Sha512Update(&context, signature, 32) != 0 ||
      Sha512Update(&context, publicKey, 32) != 0 ||
      Sha512Update(&context, message, messageLength) != 0 || Sha512Final(&context, digest) != 0)
    return 0;  // a null message with a length
  unsigned char h[32];
  ScReduce(h, digest);

  GeP2 R;
  GeDoubleScalarMultVartime(R, h, minusA, signature + 32);
  unsigned char check[32];
  GeP2ToBytes(check, R);

  unsigned char difference = 0;
  for (int i = 0; i < 32; ++i) difference |= static_cast<unsigned char>(check[i] ^ signature[i]);
  return difference == 0 ? 1 : 0;
}

int ComputeSharedSecretFromEd25519Keys(unsigned char* sharedSecret, const unsigned char* publicKey,
                                       const unsigned char* privateKey) {
  unsigned char scalar[32];
  std::memcpy(scalar, privateKey, 32);
  Clamp(scalar);

  // Edwards y to Montgomery u = (1 + y) / (1 - y); y = 1 (no inverse) gives u = 0.
  const Fe y = FeFromBytes(publicKey);
  const Fe one = FeOne();
  // Only y enters here, so the sign bit of the public key has no influence on the secret.
  const Fe u = FeMul(FeAdd(one, y), FeInvert(FeSub(one, y)));

  // Montgomery ladder of RFC 7748 over bits 254 down to 0.
  Fe x2 = FeOne(), z2 = FeZero(), x3 = u, z3 = FeOne();
  const Fe k121666 = Fe{{121666, 0, 0, 0, 0}};
  unsigned swap = 0;
  for (int bit = 254; bit >= 0; --bit) {
    const unsigned kt = (scalar[bit >> 3] >> (bit & 7)) & 1;
    // The swap is the XOR of this bit and the previous one, merging the undoing of the last swap
    // with the next: two equal bits in a row need none.
    swap ^= kt;
    FeConditionalSwap(x2, x3, swap);
    FeConditionalSwap(z2, z3, swap);
    swap = kt;

    const Fe a = FeAdd(x2, z2);
    const Fe aa = FeSquare(a);
    const Fe b = FeSub(x2, z2);
    const Fe bb = FeSquare(b);
    const Fe e = FeSub(aa, bb);
    const Fe c = FeAdd(x3, z3);
    const Fe d = FeSub(x3, z3);
    const Fe da = FeMul(d, a);
    const Fe cb = FeMul(c, b);
    x3 = FeSquare(FeAdd(da, cb));
    z3 = FeMul(u, FeSquare(FeSub(da, cb)));
    x2 = FeMul(aa, bb);
    z2 = FeMul(e, FeAdd(bb, FeMul(k121666, e)));
  }
  FeConditionalSwap(x2, x3, swap);
  FeConditionalSwap(z2, z3, swap);

  FeToBytes(sharedSecret, FeMul(x2, FeInvert(z2)));

  unsigned char any = 0;
  for (int i = 0; i < 32; ++i) any |= sharedSecret[i];
  return any != 0 ? 1 : 0;
}
