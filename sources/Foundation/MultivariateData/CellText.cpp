/*
 * Tells whether a text has the form of a number and converts it, independent of the locale and
 * without throwing. The form tests and the conversions look at the whole text and skip no white
 * space, so padded input goes through Trim first. The form tests ignore the range: a text can pass
 * one and still be refused by ToFloat or ToInt.
 */
#include "Foundation/MultivariateData/internal/CellText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace MVD::Cell {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The empty text, "-" and "." match too, so a match does not promise that ToFloat succeeds.
bool IsFloatTyped(std::string_view text) {
  // Every part is optional and the parts use disjoint characters where they
  // meet, so one greedy pass decides the match.
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  at = SkipDigits(text, at);
  if (at < text.size() && text[at] == '.') ++at;
  at = SkipDigits(text, at);
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  at = SkipDigits(text, at);
  return at == text.size();
}

bool IsInteger(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const size_t digits = at;
  at = SkipDigits(text, at);
  // At least one digit is needed, so "" and "+" fail. "99999999999" passes, though ToInt refuses
  // it.
  return at > digits && at == text.size();
}

// Stricter than IsFloatTyped: ".5" and "+1.5e-3" pass, while "5." and "1e" fail.
bool IsDecimal(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  const size_t whole = at;
  at = SkipDigits(text, at);
  if (at < text.size() && text[at] == '.') {
    // "[0-9]*\.?[0-9]+": after a point at least one digit must follow.
    const size_t fraction = ++at;
    at = SkipDigits(text, at);
    if (at == fraction) return false;
  } else if (at == whole) {
    return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const size_t exponent = at;
    at = SkipDigits(text, at);
    if (at == exponent) return false;
  }
  return at == text.size();
}

// The result is a view into the same characters and lives no longer than they do; a text of white
// space alone gives an empty view.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ToFloat(std::string_view text, float& value) {
  // from_chars does not accept a leading '+'.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return false;
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // std::stof reports underflow to zero or a subnormal as out of range too.
  if (value == 0.0f) {
    // A true zero has only zeros before its exponent. "0.0e5" passes because the scan stops at the
    // 'e'; a nonzero digit before it means the value was rounded down to zero.
    for (char c : text) {
      if (c >= '1' && c <= '9') return false;
      if (c == 'e' || c == 'E') break;
    }
  }
  // from_chars also reads "inf" and "nan", which are refused here.
  return std::isfinite(value);
}

// False for anything beyond 32 bits, such as "2147483648", and for trailing characters, as in
// "12x".
bool ToInt(std::string_view text, int32_t& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace MVD::Cell
