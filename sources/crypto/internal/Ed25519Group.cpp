/*
 * Implements arithmetic on edwards25519 in three layers: field elements modulo p = 2^255 - 19 held
 * in five 51-bit limbs, curve points in several coordinate forms, and scalars modulo the group
 * order L. Point additions and doublings yield a GeP1P1, which is converted to GeP2 when only a
 * doubling follows or to GeP3 when an addition does. GeScalarMultBase selects table entries
 * without branching on digits, for secret scalars; GeDoubleScalarMultVartime branches freely and
 * suits public ones only. Limbs may slightly exceed 51 bits between operations, and FeToBytes
 * gives the one canonical form.
 */
#include "crypto/internal/Ed25519Group.h"

#include <cstring>

namespace SB::Crypto::Ed25519Detail {
namespace {

#include "crypto/internal/Ed25519Tables.inc"

constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;
using u128 = unsigned __int128;

inline uint64_t Load64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline void Store64(unsigned char* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// One carry pass: limbs 1..4 below 2^51, limb 0 below 2^51 + 19 * 2^13.
inline void Carry(uint64_t h[5]) {
  uint64_t c;
  c = h[0] >> 51;
  h[0] &= kMask51;
  h[1] += c;
  c = h[1] >> 51;
  h[1] &= kMask51;
  h[2] += c;
  c = h[2] >> 51;
  h[2] &= kMask51;
  h[3] += c;
  c = h[3] >> 51;
  h[3] &= kMask51;
  h[4] += c;
  c = h[4] >> 51;
  h[4] &= kMask51;
  // The carry out of limb 4 has weight 2^255, which is 19 modulo p, so it returns to limb 0
  // multiplied by 19.
  h[0] += 19 * c;
}

// Exponentiation by a public constant exponent (32 bytes, little-endian).
Fe FePow(const Fe& base, const unsigned char exponent[32]) {
  Fe result = FeOne();
  for (int bit = 255; bit >= 0; --bit) {
    result = FeSquare(result);
    if ((exponent[bit >> 3] >> (bit & 7)) & 1) result = FeMul(result, base);
  }
  return result;
}

// p - 2 = 2^255 - 21 and (p - 5) / 8 = 2^252 - 3, little-endian.
constexpr unsigned char kExponentInvert[32] = {
    0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr unsigned char kExponent22523[32] = {
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};

// L little-endian, as bytes and as 64-bit words.
constexpr unsigned char kOrderBytes[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// Must stay the same number as kOrderBytes: ScReduce works with the words and ScIsCanonical with
// the bytes.
constexpr uint64_t kOrderWords[4] = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0,
                                     0x1000000000000000ull};

}  // namespace

const Fe kCurveDValue = kCurveD;
// References, so these names share the included tables instead of copying them.
const GePrecomp (&kBaseMultiplesTable)[32][8] = kBaseMultiples;
const GePrecomp (&kBaseOddMultiplesTable)[8] = kBaseOddMultiples;

// ---------------------------------------------------------------- field

Fe FeZero() { return Fe{{0, 0, 0, 0, 0}}; }
Fe FeOne() { return Fe{{1, 0, 0, 0, 0}}; }

// Limb i starts at bit 51 * i: bit 51 is byte 6 plus 3 bits, bit 102 is byte 12 plus 6, bit 153 is
// byte 19 plus 1. The last limb, at bit 204, loads from byte 24 and shifts by 12 so as not to read
// beyond byte 31. Its mask drops bit 255, the sign of x in a point encoding, which callers must
// read themselves.
Fe FeFromBytes(const unsigned char s[32]) {
  Fe h;
  h.v[0] = Load64(s) & kMask51;
  h.v[1] = (Load64(s + 6) >> 3) & kMask51;
  h.v[2] = (Load64(s + 12) >> 6) & kMask51;
  h.v[3] = (Load64(s + 19) >> 1) & kMask51;
  h.v[4] = (Load64(s + 24) >> 12) & kMask51;
  return h;
}

void FeToBytes(unsigned char s[32], const Fe& f) {
  uint64_t h[5] = {f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]};
  Carry(h);
  Carry(h);
  // Now h < 2^255 = p + 19: subtract p once when h >= p, found by adding 19
  // and looking at the carry out of bit 255.
  uint64_t q = (h[0] + 19) >> 51;
  q = (h[1] + q) >> 51;
  q = (h[2] + q) >> 51;
  q = (h[3] + q) >> 51;
  q = (h[4] + q) >> 51;
  // Subtracting p is the same as adding 19 and dropping bit 255. For h = p the sum is 2^255, the
  // carries ripple to the top and the final mask leaves 0.
  h[0] += 19 * q;
  uint64_t c;
  c = h[0] >> 51;
  h[0] &= kMask51;
  h[1] += c;
  c = h[1] >> 51;
  h[1] &= kMask51;
  h[2] += c;
  c = h[2] >> 51;
  h[2] &= kMask51;
  h[3] += c;
  c = h[3] >> 51;
  h[3] &= kMask51;
  h[4] += c;
  h[4] &= kMask51;
  // Packs 5 * 51 = 255 bits into four words: the first takes limb 0 and the low 13 bits of limb 1,
  // and so on. Bit 255 stays 0, leaving room for the sign bit that GeP2ToBytes adds.
  Store64(s, h[0] | (h[1] << 51));
  Store64(s + 8, (h[1] >> 13) | (h[2] << 38));
  Store64(s + 16, (h[2] >> 26) | (h[3] << 25));
  Store64(s + 24, (h[3] >> 39) | (h[4] << 12));
}

Fe FeAdd(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  Carry(r.v);
  return r;
}

Fe FeSub(const Fe& a, const Fe& b) {
  // Adds 16p first so that no limb goes below zero (every limb of b is below 2^53).
  Fe r;
  // The constants are 16 * (2^51 - 19) and 16 * (2^51 - 1), the limbs of 16p, so the value modulo
  // p is unchanged.
  r.v[0] = a.v[0] + 0x7ffffffffffed0ull - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 0x7ffffffffffff0ull - b.v[i];
  Carry(r.v);
  return r;
}

Fe FeNeg(const Fe& a) { return FeSub(FeZero(), a); }

// Schoolbook multiplication. A product of limbs i and j belongs to limb i + j; from 5 upwards it
// wraps around with the factor 19, which the b*_19 values already contain. The inputs are copied
// first and the result is returned by value, so assigning it to one of the operands is fine.
Fe FeMul(const Fe& a, const Fe& b) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  u128 r0 =
      (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
  u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
  u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
  u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
  u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  Fe h;
  h.v[0] = static_cast<uint64_t>(r0) & kMask51;
  h.v[1] = static_cast<uint64_t>(r1) & kMask51;
  h.v[2] = static_cast<uint64_t>(r2) & kMask51;
  h.v[3] = static_cast<uint64_t>(r3) & kMask51;
  h.v[4] = static_cast<uint64_t>(r4) & kMask51;
  // The last carry wraps to limb 0 and may spill into limb 1, which can therefore end slightly
  // above 2^51. The other operations have headroom for that.
  const u128 top = (r4 >> 51) * 19 + h.v[0];
  h.v[0] = static_cast<uint64_t>(top) & kMask51;
  h.v[1] += static_cast<uint64_t>(top >> 51);
  return h;
}

Fe FeSquare(const Fe& a) { return FeMul(a, a); }

Fe FeInvert(const Fe& a) { return FePow(a, kExponentInvert); }

Fe FePow22523(const Fe& a) { return FePow(a, kExponent22523); }

// The sign is the lowest bit of the canonical value, so the full reduction is needed first. As p
// is odd, exactly one of x and p - x is odd when x is not 0.
bool FeIsNegative(const Fe& a) {
  unsigned char s[32];
  FeToBytes(s, a);
  return (s[0] & 1) != 0;
}

bool FeIsNonZero(const Fe& a) {
  unsigned char s[32];
  FeToBytes(s, a);
  unsigned char any = 0;
  for (unsigned char byte : s) any |= byte;
  return any != 0;
}

void FeConditionalMove(Fe& f, const Fe& g, unsigned move) {
  // The mask is all zeros or all ones, so the same instructions and memory accesses happen for
  // either value of move.
  const uint64_t mask = 0 - static_cast<uint64_t>(move & 1);
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

void FeConditionalSwap(Fe& f, Fe& g, unsigned swap) {
  const uint64_t mask = 0 - static_cast<uint64_t>(swap & 1);
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// ---------------------------------------------------------------- points

void GeP3Identity(GeP3& h) {
  h.X = FeZero();
  h.Y = FeOne();
  h.Z = FeOne();
  h.T = FeZero();
}

// Solves the curve equation for x from the encoded y and stores the negative of the encoded point.
// On false, h is only partly written and must not be used.
bool GeFromBytesNegateVartime(GeP3& h, const unsigned char s[32]) {
  h.Y = FeFromBytes(s);
  h.Z = FeOne();
  const Fe y2 = FeSquare(h.Y);
  const Fe u = FeSub(y2, h.Z);                  // y^2 - 1
  const Fe v = FeAdd(FeMul(y2, kCurveD), h.Z);  // d y^2 + 1
  const Fe v3 = FeMul(FeSquare(v), v);
  const Fe uv7 = FeMul(FeMul(FeSquare(v3), v), u);
  // x = u v^3 (u v^7)^((p - 5) / 8): a square root of u / v when one exists.
  h.X = FeMul(FeMul(FePow22523(uv7), v3), u);
  const Fe vxx = FeMul(FeSquare(h.X), v);
  // The candidate satisfies v x^2 = u or v x^2 = -u when a root exists. In the second case
  // multiplying x by the square root of -1 flips the sign; otherwise no point has this y.
  if (FeIsNonZero(FeSub(vxx, u))) {
    if (FeIsNonZero(FeAdd(vxx, u))) return false;
    h.X = FeMul(h.X, kSqrtMinusOne);
  }
  // Negated: x gets the sign opposite to the encoded one.
  if (FeIsNegative(h.X) == ((s[31] >> 7) != 0)) h.X = FeNeg(h.X);
  h.T = FeMul(h.X, h.Y);
  return true;
}

void GeP2ToBytes(unsigned char s[32], const GeP2& h) {
  const Fe recip = FeInvert(h.Z);
  const Fe x = FeMul(h.X, recip);
  const Fe y = FeMul(h.Y, recip);
  FeToBytes(s, y);
  // FeToBytes leaves the top bit 0, so the XOR simply sets it when x is odd.
  s[31] ^= static_cast<unsigned char>(FeIsNegative(x) ? 0x80 : 0);
}

void GeP3ToBytes(unsigned char s[32], const GeP3& h) { GeP2ToBytes(s, GeP3ToP2(h)); }

GeP2 GeP3ToP2(const GeP3& p) { return GeP2{p.X, p.Y, p.Z}; }

// Prepares the second operand of GeAdd and GeSub: the sum, the difference and 2dT are worked out
// once, which pays off when a point is added repeatedly.
GeCached GeP3ToCached(const GeP3& p) {
  return GeCached{FeAdd(p.Y, p.X), FeSub(p.Y, p.X), p.Z, FeMul(p.T, kCurveD2)};
}

// In a GeP1P1, x is X/Z and y is Y/T. Multiplying crosswise gives both the common denominator ZT
// without an inversion; GeP1P1ToP3 spends one more multiplication on X * Y, which an addition
// needs as T.
GeP2 GeP1P1ToP2(const GeP1P1& p) { return GeP2{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T)}; }

GeP3 GeP1P1ToP3(const GeP1P1& p) {
  return GeP3{FeMul(p.X, p.T), FeMul(p.Y, p.Z), FeMul(p.Z, p.T), FeMul(p.X, p.Y)};
}

GeP1P1 GeP2Double(const GeP2& p) {
  GeP1P1 r;
  const Fe xx = FeSquare(p.X);
  const Fe yy = FeSquare(p.Y);
  const Fe zz2 = FeAdd(FeSquare(p.Z), FeSquare(p.Z));
  const Fe xy = FeAdd(p.X, p.Y);
  const Fe xy2 = FeSquare(xy);
  r.Y = FeAdd(yy, xx);
  r.Z = FeSub(yy, xx);
  // (X + Y)^2 - (X^2 + Y^2) is 2XY, obtained with a squaring. Doubling does not use T, so a GeP2
  // is enough as input.
  r.X = FeSub(xy2, r.Y);
  r.T = FeSub(zz2, r.Z);
  return r;
}

GeP1P1 GeP3Double(const GeP3& p) { return GeP2Double(GeP3ToP2(p)); }

// These formulas hold for any two points of the curve, including equal ones and the neutral point,
// so callers need no special cases.
GeP1P1 GeAdd(const GeP3& p, const GeCached& q) {
  GeP1P1 r;
  const Fe a = FeMul(FeAdd(p.Y, p.X), q.YplusX);
  const Fe b = FeMul(FeSub(p.Y, p.X), q.YminusX);
  const Fe c = FeMul(q.T2d, p.T);
  const Fe zz = FeMul(p.Z, q.Z);
  const Fe d = FeAdd(zz, zz);
  r.X = FeSub(a, b);
  r.Y = FeAdd(a, b);
  r.Z = FeAdd(d, c);
  r.T = FeSub(d, c);
  return r;
}

GeP1P1 GeSub(const GeP3& p, const GeCached& q) {
  GeP1P1 r;
  // Negating q swaps Y + X with Y - X and flips the sign of T, hence the exchanged factors here
  // and the exchanged d - c and d + c below.
  const Fe a = FeMul(FeAdd(p.Y, p.X), q.YminusX);
  const Fe b = FeMul(FeSub(p.Y, p.X), q.YplusX);
  const Fe c = FeMul(q.T2d, p.T);
  const Fe zz = FeMul(p.Z, q.Z);
  const Fe d = FeAdd(zz, zz);
  r.X = FeSub(a, b);
  r.Y = FeAdd(a, b);
  r.Z = FeSub(d, c);
  r.T = FeAdd(d, c);
  return r;
}

GeP1P1 GeMixedAdd(const GeP3& p, const GePrecomp& q) {
  GeP1P1 r;
  const Fe a = FeMul(FeAdd(p.Y, p.X), q.yplusx);
  const Fe b = FeMul(FeSub(p.Y, p.X), q.yminusx);
  const Fe c = FeMul(q.xy2d, p.T);
  // A table point has Z = 1, so the product of the two Z values is just p.Z.
  const Fe d = FeAdd(p.Z, p.Z);
  r.X = FeSub(a, b);
  r.Y = FeAdd(a, b);
  r.Z = FeAdd(d, c);
  r.T = FeSub(d, c);
  return r;
}

GeP1P1 GeMixedSub(const GeP3& p, const GePrecomp& q) {
  GeP1P1 r;
  const Fe a = FeMul(FeAdd(p.Y, p.X), q.yminusx);
  const Fe b = FeMul(FeSub(p.Y, p.X), q.yplusx);
  const Fe c = FeMul(q.xy2d, p.T);
  const Fe d = FeAdd(p.Z, p.Z);
  r.X = FeSub(a, b);
  r.Y = FeAdd(a, b);
  r.Z = FeSub(d, c);
  r.T = FeAdd(d, c);
  return r;
}

namespace {

// 1 when b == c (both 0..255), without branching.
inline unsigned Equal(unsigned char b, unsigned char c) {
  const uint32_t x = static_cast<uint32_t>(b ^ c);
  // For x = 0 the subtraction wraps to 0xffffffff, whose top bit is 1; for x from 1 to 255 the top
  // bit stays 0.
  return (x - 1) >> 31;
}

// 1 when b < 0, without branching.
inline unsigned Negative(signed char b) {
  return static_cast<unsigned>(static_cast<uint64_t>(static_cast<int64_t>(b)) >> 63);
}

void PrecompConditionalMove(GePrecomp& t, const GePrecomp& u, unsigned move) {
  FeConditionalMove(t.yplusx, u.yplusx, move);
  FeConditionalMove(t.yminusx, u.yminusx, move);
  FeConditionalMove(t.xy2d, u.xy2d, move);
}

// b * 256^pos * B for b in -8..8, touching every entry of the group.
GePrecomp SelectBaseMultiple(int pos, signed char b) {
  const unsigned negative = Negative(b);
  const int value = b;
  const int negativeMask = -static_cast<int>(negative);
  // For b = -3 the mask is all ones, so this is -3 + 6 = 3; for b = 3 the mask is 0 and the value
  // passes unchanged.
  const auto magnitude = static_cast<unsigned char>(value - 2 * (negativeMask & value));
  // Starts as the neutral point, which remains when b is 0 and no entry matches.
  GePrecomp t{FeOne(), FeOne(), FeZero()};
  for (int j = 0; j < 8; ++j)
    PrecompConditionalMove(t, kBaseMultiples[pos][j],
                           Equal(magnitude, static_cast<unsigned char>(j + 1)));
  const GePrecomp minus{t.yminusx, t.yplusx, FeNeg(t.xy2d)};
  PrecompConditionalMove(t, minus, negative);
  return t;
}

// Signed sliding-window recoding: odd digits -15..15, at most one non-zero
// digit in any six consecutive positions.
void Slide(signed char r[256], const unsigned char a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = static_cast<signed char>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = static_cast<signed char>(r[i] - (r[i + b] << b));
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

}  // namespace

// Computes h = a * B from 64 signed base-16 digits. Bit 255 of a must be clear, as Clamp ensures:
// the top digit is then at most 7, or 8 with the carry, which is the largest multiple in the
// table.
void GeScalarMultBase(GeP3& h, const unsigned char a[32]) {
  signed char e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<signed char>(a[i] & 15);
    e[2 * i + 1] = static_cast<signed char>((a[i] >> 4) & 15);
  }
  // Digits from 0..15 to -8..7 (the last one up to 8).
  signed char carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<signed char>(e[i] + carry);
    // A digit of 9 gives (9 + 8) >> 4 = 1, so it becomes 9 - 16 = -7 with 1 carried to the next
    // digit.
    carry = static_cast<signed char>((e[i] + 8) >> 4);
    e[i] = static_cast<signed char>(e[i] - (carry << 4));
  }
  e[63] = static_cast<signed char>(e[63] + carry);

  GeP3Identity(h);
  // The table steps by 256, that is by two digits. The odd digits are summed first, the sum is
  // multiplied by 16 with four doublings, and the even digits are added after that, so both halves
  // use the same 32 groups.
  for (int i = 1; i < 64; i += 2) h = GeP1P1ToP3(GeMixedAdd(h, SelectBaseMultiple(i / 2, e[i])));
  GeP2 s = GeP1P1ToP2(GeP3Double(h));
  s = GeP1P1ToP2(GeP2Double(s));
  s = GeP1P1ToP2(GeP2Double(s));
  // The last doubling goes to GeP3 because the additions that follow need T.
  h = GeP1P1ToP3(GeP2Double(s));
  for (int i = 0; i < 64; i += 2) h = GeP1P1ToP3(GeMixedAdd(h, SelectBaseMultiple(i / 2, e[i])));
}

// Computes r = a * A + b * B with one shared chain of doublings. Time and memory accesses depend
// on both scalars.
void GeDoubleScalarMultVartime(GeP2& r, const unsigned char a[32], const GeP3& A,
                               const unsigned char b[32]) {
  signed char aslide[256];
  signed char bslide[256];
  Slide(aslide, a);
  Slide(bslide, b);

  GeCached Ai[8];  // A, 3A, ..., 15A
  Ai[0] = GeP3ToCached(A);
  const GeP3 A2 = GeP1P1ToP3(GeP3Double(A));
  // Each entry is the previous one plus 2A. An odd digit d finds its multiple at d / 2: 1 at index
  // 0 and 15 at index 7.
  for (int i = 1; i < 8; ++i) Ai[i] = GeP3ToCached(GeP1P1ToP3(GeAdd(A2, Ai[i - 1])));

  r = GeP2{FeZero(), FeOne(), FeOne()};
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  // If both scalars are 0, i is already -1 here and r stays the neutral point. The conversion to
  // GeP3 is made only where a digit is added.
  for (; i >= 0; --i) {
    GeP1P1 t = GeP2Double(r);
    if (aslide[i] > 0) {
      t = GeAdd(GeP1P1ToP3(t), Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      t = GeSub(GeP1P1ToP3(t), Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      t = GeMixedAdd(GeP1P1ToP3(t), kBaseOddMultiples[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      t = GeMixedSub(GeP1P1ToP3(t), kBaseOddMultiples[(-bslide[i]) / 2]);
    }
    r = GeP1P1ToP2(t);
  }
}

// ---------------------------------------------------------------- scalars

void ScReduce(unsigned char out[32], const unsigned char in[64]) {
  // Binary long division: r stays below L < 2^253, so 2r + 1 fits in 256 bits.
  // The input is public (a hash), so the branches are harmless.
  uint64_t r[4] = {0, 0, 0, 0};
  for (int bit = 511; bit >= 0; --bit) {
    r[3] = (r[3] << 1) | (r[2] >> 63);
    r[2] = (r[2] << 1) | (r[1] >> 63);
    r[1] = (r[1] << 1) | (r[0] >> 63);
    r[0] = (r[0] << 1) | ((in[bit >> 3] >> (bit & 7)) & 1);
    // Stays true when all words are equal, so a remainder of exactly L is reduced to 0. One
    // subtraction per bit is enough, since 2r + 1 is below 2L.
    bool atLeastOrder = true;
    for (int w = 3; w >= 0; --w) {
      if (r[w] != kOrderWords[w]) {
        atLeastOrder = r[w] > kOrderWords[w];
        break;
      }
    }
    if (atLeastOrder) {
      uint64_t borrow = 0;
      for (int w = 0; w < 4; ++w) {
        const u128 difference = (u128)r[w] - kOrderWords[w] - borrow;
        r[w] = static_cast<uint64_t>(difference);
        // A negative difference wraps in 128 bits and fills the upper half with ones, so its
        // lowest bit is the borrow.
        borrow = static_cast<uint64_t>(difference >> 64) & 1;
      }
    }
  }
  for (int w = 0; w < 4; ++w) Store64(out + 8 * w, r[w]);
}

bool ScIsCanonical(const unsigned char s[32]) {
  // Compares from the most significant byte; the first difference decides. L - 1 differs only in
  // byte 0, 0xec against 0xed, and is accepted.
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrderBytes[i]) return s[i] < kOrderBytes[i];
  }
  return false;  // equal to L
}

}  // namespace SB::Crypto::Ed25519Detail
