#pragma once
// Whole-text equality of two zero-ended texts, inline: a document loader
// compares many short names against fixed words, and most differ in their
// first byte, where this stops without a library call. Never reads past
// either text's end.

namespace SBGUIText {

inline bool SameText(const char* a, const char* b) {
  while (*a == *b) {
    if (*a == '\0') return true;
    ++a;
    ++b;
  }
  return false;
}

}  // namespace SBGUIText
