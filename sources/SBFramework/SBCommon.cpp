#include "SBFramework/SBCommon.h"

#include <langinfo.h>

#include <array>
#include <climits>
#include <cstring>
#include <cwchar>
#include <locale>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "SBFramework/SBAssert.h"

// Wide text holds one code point per unit; characters above U+FFFF stay whole.
static_assert(sizeof(wchar_t) == 4, "wide text needs 32-bit wchar_t");

namespace {

// ---------------------------------------------------------------------------
// Narrow text

// glibc's "C"/"POSIX" locale only knows ASCII, so mbrtowc rejects every byte
// above 0x7F there. File names and ZIP tables still carry such bytes, so in
// that locale narrow text is read as ISO-8859-1 (byte value == code point).
bool LocaleHasNoCodePage() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
         std::strcmp(codeset, "ASCII") == 0;
}

bool NarrowToWide(const char* text, std::wstring& out) {
  out.clear();
  if (LocaleHasNoCodePage()) {
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return true;
  }
  std::mbstate_t state{};
  const char* p = text;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, p, left, &state);
    // (size_t)-1: invalid sequence; (size_t)-2: the text ends inside a character.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
    if (n == 0) break;  // cannot happen before the terminator, kept for safety
    out.push_back(wc);
    p += n;
    left -= n;
  }
  return true;
}

bool WideToNarrow(const wchar_t* text, std::string& out) {
  out.clear();
  if (LocaleHasNoCodePage()) {
    for (const wchar_t* p = text; *p; ++p) {
      if (*p < 0 || *p > 0xFF) return false;
      out.push_back(static_cast<char>(*p));
    }
    return true;
  }
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (const wchar_t* p = text; *p; ++p) {
    std::size_t n = std::wcrtomb(buffer, *p, &state);
    if (n == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, n);
  }
  // A stateful encoding may need a shift sequence back to the initial state.
  std::size_t n = std::wcrtomb(buffer, L'\0', &state);
  if (n != static_cast<std::size_t>(-1) && n > 1) out.append(buffer, n - 1);
  return true;
}

// ---------------------------------------------------------------------------
// UTF-8

constexpr std::size_t kUtf8Ok = static_cast<std::size_t>(-1);

// Decodes strict UTF-8 (RFC 3629): one wchar_t per code point. Overlong forms,
// 5- and 6-byte leads, surrogates and values above U+10FFFF are rejected, as
// they are the classic ways to smuggle a different text past a check. Answers
// kUtf8Ok, or the offset of the first malformed sequence.
std::size_t DecodeUtf8(const char* data, std::size_t size, std::wstring& out) {
  out.clear();
  out.reserve(size);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return i;  // continuation byte, overlong lead C0/C1, or F5..FF
    }
    if (size - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return i;
      value = (value << 6) | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return i;
    out.push_back(static_cast<wchar_t>(value));
    i += length;
  }
  return kUtf8Ok;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---------------------------------------------------------------------------
// Code page 437 <-> ISO-8859-1

// The characters of code page 437 that ISO-8859-1 also has, under another byte.
// 0x14 and 0x15 count as the pilcrow and section signs, the glyphs the original
// code page shows there.
constexpr std::pair<unsigned char, unsigned char> kCp437Latin1[] = {
    {0x14, 0xB6}, {0x15, 0xA7}, {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2},
    {0x84, 0xE4}, {0x85, 0xE0}, {0x86, 0xE5}, {0x87, 0xE7}, {0x88, 0xEA}, {0x89, 0xEB},
    {0x8A, 0xE8}, {0x8B, 0xEF}, {0x8C, 0xEE}, {0x8D, 0xEC}, {0x8E, 0xC4}, {0x8F, 0xC5},
    {0x90, 0xC9}, {0x91, 0xE6}, {0x92, 0xC6}, {0x93, 0xF4}, {0x94, 0xF6}, {0x95, 0xF2},
    {0x96, 0xFB}, {0x97, 0xF9}, {0x98, 0xFF}, {0x99, 0xD6}, {0x9A, 0xDC}, {0x9B, 0xA2},
    {0x9C, 0xA3}, {0x9D, 0xA5}, {0xA0, 0xE1}, {0xA1, 0xED}, {0xA2, 0xF3}, {0xA3, 0xFA},
    {0xA4, 0xF1}, {0xA5, 0xD1}, {0xA6, 0xAA}, {0xA7, 0xBA}, {0xA8, 0xBF}, {0xAA, 0xAC},
    {0xAB, 0xBD}, {0xAC, 0xBC}, {0xAD, 0xA1}, {0xAE, 0xAB}, {0xAF, 0xBB}, {0xE1, 0xDF},
    {0xE6, 0xB5}, {0xF1, 0xB1}, {0xF6, 0xF7}, {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFD, 0xB2},
    {0xFF, 0xA0},
};

using ByteTable = std::array<unsigned char, 256>;

constexpr ByteTable BuildByteTable(bool fromCp437) {
  ByteTable table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (const auto& [cp437, latin1] : kCp437Latin1) {
    if (fromCp437) {
      table[cp437] = latin1;
    } else {
      table[latin1] = cp437;
    }
  }
  return table;
}

constexpr ByteTable kCp437ToLatin1 = BuildByteTable(true);
constexpr ByteTable kLatin1ToCp437 = BuildByteTable(false);

std::string MapBytes(const std::string& text, const ByteTable& table) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

// ---------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> BuildBase64Index() {
  std::array<signed char, 256> index{};
  for (auto& v : index) v = -1;
  for (int i = 0; i < 64; ++i) index[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return index;
}

constexpr std::array<signed char, 256> kBase64Index = BuildBase64Index();

// ---------------------------------------------------------------------------
// Wildcards

struct WildWalk {
  // Digit mode: "?" is literal and a star consumes only digits.
  const std::ctype<char>* digits = nullptr;
  // Set when the caller asked where a star was tried.
  const char** first = nullptr;
  const char** last = nullptr;
};

// Recursion happens only at stars, so the depth is bounded by the pattern's
// star count, not by the text length.
bool WildMatch(const WildWalk& walk, const char* text, const char* pattern, int star) {
  for (;;) {
    const char p = *pattern;
    if (p == '\0') return *text == '\0';
    if (p == '*') {
      for (;;) {
        if (walk.first && star == 0) {
          if (*walk.first == nullptr) *walk.first = text;
          *walk.last = text;
        }
        if (WildMatch(walk, text, pattern + 1, star - 1)) return true;
        if (*text == '\0') return false;
        if (walk.digits && !walk.digits->is(std::ctype_base::digit, *text)) return false;
        ++text;
      }
    }
    if (p == '?' && !walk.digits) {
      if (*text == '\0') return false;
    } else if (*text != p) {
      return false;
    }
    ++text;
    ++pattern;
  }
}

// The user's default locale; its name may come from the environment and name
// a locale that is not installed, in which case the classic one stands in.
std::locale DefaultLocale() {
  try {
    return std::locale("");
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}

bool WildDigitWalk(const char* text, const char* pattern, const char** first, const char** last,
                   int star) {
  const std::locale locale = DefaultLocale();
  WildWalk walk;
  walk.digits = &std::use_facet<std::ctype<char>>(locale);
  walk.first = first;
  walk.last = last;
  return WildMatch(walk, text ? text : "", pattern ? pattern : "", star);
}

}  // namespace

std::wstring StringToWString(const std::string& text) {
  std::wstring out;
  if (!NarrowToWide(text.c_str(), out)) out.clear();
  return out;
}

std::string WStringToString(const std::wstring& text) {
  std::string out;
  if (!WideToNarrow(text.c_str(), out)) out.clear();
  return out;
}

std::string StringToUtf8(const std::string& text) { return WStringToUtf8(StringToWString(text)); }

std::string Utf8ToString(const std::string& utf8) { return WStringToString(Utf8ToWString(utf8)); }

std::wstring Utf8ToWString(const std::string& utf8) {
  std::wstring out;
  const std::size_t bad = DecodeUtf8(utf8.data(), utf8.size(), out);
  if (bad != kUtf8Ok) {
    Print(LOG_ERROR, "bad conversion: invalid UTF-8 at byte %zu of %zu", bad, utf8.size());
    return std::wstring();
  }
  return out;
}

std::wstring Utf8ToWString(const char* utf8) {
  if (utf8 == nullptr) return std::wstring();
  std::wstring out;
  if (DecodeUtf8(utf8, std::strlen(utf8), out) != kUtf8Ok) {
    throw std::range_error("bad conversion");
  }
  return out;
}

std::string WStringToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // wchar_t may be signed; a negative value is not a character either.
    const auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wc));
    const bool scalar = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    AppendUtf8(scalar ? cp : 0xFFFD, out);
  }
  return out;
}

std::string Cp437ToLatin1(const std::string& text) { return MapBytes(text, kCp437ToLatin1); }

std::string Latin1ToCp437(const std::string& text) { return MapBytes(text, kLatin1ToCp437); }

std::string Base64Encode(const unsigned char* bytes, std::uint32_t count) {
  std::string out;
  if (bytes == nullptr || count == 0) return out;
  out.reserve((static_cast<std::size_t>(count) + 2) / 3 * 4);
  std::uint32_t i = 0;
  for (; count - i >= 3; i += 3) {
    const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    out.push_back(kBase64Alphabet[b0 >> 2]);
    out.push_back(kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)]);
    out.push_back(kBase64Alphabet[b2 & 63]);
  }
  const std::uint32_t rest = count - i;
  if (rest > 0) {
    const unsigned b0 = bytes[i], b1 = rest > 1 ? bytes[i + 1] : 0;
    out.push_back(kBase64Alphabet[b0 >> 2]);
    out.push_back(kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    if (rest > 1) out.push_back(kBase64Alphabet[(b1 & 15) << 2]);
    while (out.size() % 4 != 0) out.push_back('=');
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned group[4];
  int k = 0;
  for (char c : text) {
    const int index = kBase64Index[static_cast<unsigned char>(c)];
    if (index < 0) break;  // "=" or any character outside the alphabet ends the data
    group[k++] = static_cast<unsigned>(index);
    if (k == 4) {
      out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<char>((group[1] << 4) | (group[2] >> 2)));
      out.push_back(static_cast<char>((group[2] << 6) | group[3]));
      k = 0;
    }
  }
  // A partial group of k characters carries k - 1 bytes.
  if (k >= 2) out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
  if (k >= 3) out.push_back(static_cast<char>((group[1] << 4) | (group[2] >> 2)));
  return out;
}

bool WildCmp(const char* text, const char* pattern) {
  return WildMatch(WildWalk{}, text ? text : "", pattern ? pattern : "", -1);
}

bool WildCmp(const char* text, const char* pattern, int star, const char*& first,
             const char*& last) {
  WildWalk walk;
  walk.first = &first;
  walk.last = &last;
  return WildMatch(walk, text ? text : "", pattern ? pattern : "", star);
}

bool WildDigit(const char* text, const char* pattern) {
  return WildDigitWalk(text, pattern, nullptr, nullptr, -1);
}

bool WildDigit(const char* text, const char* pattern, int star, const char*& first,
               const char*& last) {
  return WildDigitWalk(text, pattern, &first, &last, star);
}

int ipow(int base, int exp) {
  VLASSERT(exp >= 0, "Exponent of ipow must be > 0");
  if (exp < 0) return 0;
  // Unsigned arithmetic: overflow wraps instead of being undefined.
  std::uint32_t result = 1;
  auto factor = static_cast<std::uint32_t>(base);
  while (exp != 0) {
    if (exp & 1) result *= factor;
    factor *= factor;
    exp >>= 1;
  }
  return static_cast<int>(result);
}
