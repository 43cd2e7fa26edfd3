#pragma once
// Arithmetic behind the Ed25519 operations: the field GF(2^255 - 19), points
// of edwards25519 and scalars modulo the group order L.
//
// Field elements are five 51-bit limbs; every operation leaves limbs below
// 2^52, which keeps the 128-bit products of the multiplication from
// overflowing. Points use the usual forms: projective (X:Y:Z), extended
// (X:Y:Z:T) with x = X/Z, y = Y/Z, xy = T/Z, completed ((X:Z),(Y:T)), and the
// precomputed (y + x, y - x, 2dxy) and cached (Y + X, Y - X, Z, 2dT) forms
// used as the second operand of an addition.
//
// Everything works on values on the caller's stack and on constant tables.

#include <cstdint>

namespace SB::Crypto::Ed25519Detail {

struct Fe {
  uint64_t v[5];
};

struct GeP2 {
  Fe X, Y, Z;
};
struct GeP3 {
  Fe X, Y, Z, T;
};
struct GeP1P1 {
  Fe X, Y, Z, T;
};
struct GePrecomp {
  Fe yplusx, yminusx, xy2d;
};
struct GeCached {
  Fe YplusX, YminusX, Z, T2d;
};

// ---- Field ----
Fe FeZero();
Fe FeOne();
// The low 255 bits of 32 little-endian bytes (bit 255 is ignored).
Fe FeFromBytes(const unsigned char bytes[32]);
// The fully reduced value as 32 little-endian bytes.
void FeToBytes(unsigned char bytes[32], const Fe& f);
Fe FeAdd(const Fe& a, const Fe& b);
Fe FeSub(const Fe& a, const Fe& b);
Fe FeNeg(const Fe& a);
Fe FeMul(const Fe& a, const Fe& b);
Fe FeSquare(const Fe& a);
Fe FeInvert(const Fe& a);        // a^(p - 2); 0 gives 0
Fe FePow22523(const Fe& a);      // a^((p - 5) / 8)
bool FeIsNegative(const Fe& a);  // lowest bit of the reduced value
bool FeIsNonZero(const Fe& a);
// f = g when move is 1, unchanged when 0, without branching on move.
void FeConditionalMove(Fe& f, const Fe& g, unsigned move);
// Swaps f and g when swap is 1, without branching on swap.
void FeConditionalSwap(Fe& f, Fe& g, unsigned swap);

// ---- Points ----
void GeP3Identity(GeP3& h);
// Decodes a point encoding into -P (the negation is what verification needs).
// Answers false when the encoded y gives no x on the curve.
bool GeFromBytesNegateVartime(GeP3& h, const unsigned char bytes[32]);
void GeP2ToBytes(unsigned char bytes[32], const GeP2& h);
void GeP3ToBytes(unsigned char bytes[32], const GeP3& h);
GeP2 GeP3ToP2(const GeP3& p);
GeCached GeP3ToCached(const GeP3& p);
GeP2 GeP1P1ToP2(const GeP1P1& p);
GeP3 GeP1P1ToP3(const GeP1P1& p);
GeP1P1 GeP2Double(const GeP2& p);
GeP1P1 GeP3Double(const GeP3& p);
GeP1P1 GeAdd(const GeP3& p, const GeCached& q);
GeP1P1 GeSub(const GeP3& p, const GeCached& q);
GeP1P1 GeMixedAdd(const GeP3& p, const GePrecomp& q);
GeP1P1 GeMixedSub(const GeP3& p, const GePrecomp& q);

// [a]B for a secret 32-byte little-endian scalar with a[31] <= 127, in
// constant time.
void GeScalarMultBase(GeP3& h, const unsigned char a[32]);
// [a]A + [b]B for public scalars, in variable time.
void GeDoubleScalarMultVartime(GeP2& r, const unsigned char a[32], const GeP3& A,
                               const unsigned char b[32]);

// ---- Scalars modulo L = 2^252 + 27742317777372353535851937790883648493 ----
// The 64-byte little-endian number reduced modulo L into 32 bytes.
void ScReduce(unsigned char out[32], const unsigned char in[64]);
// True when the 32-byte little-endian scalar is below L.
bool ScIsCanonical(const unsigned char s[32]);

// ---- Constants (generated tables) ----
extern const Fe kCurveDValue;
extern const GePrecomp (&kBaseMultiplesTable)[32][8];
extern const GePrecomp (&kBaseOddMultiplesTable)[8];

}  // namespace SB::Crypto::Ed25519Detail
