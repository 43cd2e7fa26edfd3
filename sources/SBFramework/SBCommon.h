#pragma once
// Text conversions and small text utilities used by every subsystem.
//
// Three text forms travel through the engine: narrow text in the current
// C-runtime locale's code page, UTF-8, and wide strings (one wchar_t per code
// point) for file-system paths. A failed conversion answers an empty string.
// All functions are stateless and safe to call from any thread (the narrow
// conversions read the calling thread's C-runtime locale).

#include <cstdint>
#include <string>

// Narrow text (current locale) to wide. Reads the input as a zero-terminated
// text: anything after an embedded zero is dropped. Empty on an invalid or
// truncated multibyte sequence. Where the locale has no code page of its own
// (the "C"/"POSIX" locale) narrow text is read as ISO-8859-1.
std::wstring StringToWString(const std::string& text);

// Wide to narrow text (current locale); stops at an embedded zero. Empty when
// some character has no narrow form (in the "C" locale: anything above U+00FF).
std::string WStringToString(const std::wstring& text);

// Narrow text to UTF-8 (through the wide form); empty when the narrow text
// does not convert.
std::string StringToUtf8(const std::string& text);

// UTF-8 to narrow text; empty when the UTF-8 is malformed (logged once) or a
// character has no narrow form.
std::string Utf8ToString(const std::string& utf8);

// UTF-8 to wide, one wchar_t per code point; embedded zeros are kept. Malformed
// input (bad or missing continuation bytes, overlong forms, 5- and 6-byte
// leads, surrogates, values above U+10FFFF) logs one error line and answers an
// empty string.
std::wstring Utf8ToWString(const std::string& utf8);

// The same for a zero-terminated text, but malformed input throws
// std::range_error("bad conversion"). A null pointer answers an empty string.
std::wstring Utf8ToWString(const char* utf8);

// Wide to UTF-8; embedded zeros are kept. Never fails: a unit that is not a
// Unicode scalar value (a surrogate, or above U+10FFFF) becomes U+FFFD.
std::string WStringToUtf8(const std::wstring& text);

// File names inside ZIP containers: byte-wise mapping between code page 437 and
// ISO-8859-1 for the characters both have under different bytes. Every other
// byte passes unchanged; the result has the input's length.
std::string Cp437ToLatin1(const std::string& text);
std::string Latin1ToCp437(const std::string& text);

// Standard Base64 with "=" padding. A null pointer or a zero count gives "".
std::string Base64Encode(const unsigned char* bytes, std::uint32_t count);

// Decodes standard Base64. Stops at the first "=" or the first character
// outside the alphabet; missing padding is accepted.
std::string Base64Decode(const std::string& text);

// Wildcard match of a zero-terminated text against a pattern ("?" any one
// character, "*" any run, everything else literal and case-sensitive). A null
// text or pattern counts as empty.
bool WildCmp(const char* text, const char* pattern);

// As above, and reports where star number `star` (counting the pattern's stars
// from 0) was tried: `first` is set to the text position of its first try when
// it is still null on entry, `last` to the position of its most recent try.
bool WildCmp(const char* text, const char* pattern, int star, const char*& first,
             const char*& last);

// Like WildCmp, but "?" is literal and a star matches only a run of characters
// that the user's default locale classifies as digits (frame*.png).
bool WildDigit(const char* text, const char* pattern);
bool WildDigit(const char* text, const char* pattern, int star, const char*& first,
               const char*& last);

// base raised to exp with 32-bit wrap-around. exp must not be negative (an
// assertion; the answer is then 0).
int ipow(int base, int exp);
