#pragma once
// Whole-text equality of two zero-ended texts, inline: a document loader
// compares many short names against fixed words, and most differ in their
// first byte, where this stops without a library call. Never reads past
// either text's end.

#include <cstddef>

namespace SBGUIText {

inline bool SameText(const char* a, const char* b) {
  while (*a == *b) {
    if (*a == '\0') return true;
    ++a;
    ++b;
  }
  return false;
}

// SameText against a fixed word (its own name: a literal would pick the
// pointer form). The word's length is known, so this is a few compares with
// constants rather than a loop over two texts. Byte i of the text is read
// only when bytes 0 .. i-1 matched the word's, none of which is zero, so the
// text is never read past its terminating zero.
template <std::size_t N>
inline bool SameWord(const char* text, const char (&word)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (text[i] != word[i]) return false;
  return true;
}

// The text after `word` when the text starts with it, else null; read as
// SameWord reads.
template <std::size_t N>
inline const char* After(const char* text, const char (&word)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (text[i] != word[i]) return nullptr;
  return text + (N - 1);
}

}  // namespace SBGUIText
