/*
 * Reads and writes numbers as text without consulting the global locale: std::from_chars and
 * std::to_chars ignore it, and the one stream used is given the classic locale. Both number
 * readers first pass their text through NumberStart, since from_chars accepts neither leading
 * white space nor a plus sign.
 */
#include "Foundation/Voxels/RenderSchemes/internal/TextNumbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace RenderSchemesText {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips what strtod skips before the number.
std::string_view NumberStart(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  text.remove_prefix(i);
  // A '+' directly before '-' is kept, so that "+-5" fails to parse instead of being read as -5.
  if (!text.empty() && text[0] == '+' && (text.size() < 2 || text[1] != '-')) text.remove_prefix(1);
  return text;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  text = NumberStart(text);
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  if (result.ec == std::errc::result_out_of_range) {
    // atof gives +-HUGE_VAL or 0 here; the sign of the text decides.
    return 0.0;
  }
  return value;
}

bool StoredFloat(std::string_view text, float& out) {
  text = NumberStart(text);
  float value = 0.0f;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // out keeps its old value on a failing return; characters after the number are no error.
  if (result.ec != std::errc()) return false;
  if (!std::isfinite(value) && text.find_first_of("iInN") == std::string_view::npos) return false;
  out = value;
  return true;
}

std::string Fixed5(float value) {
  // Large enough for the longest finite float: a sign, 39 digits, the point and 5 decimals take 46
  // characters.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 5);
  if (result.ec != std::errc()) return "0.00000";
  return std::string(buffer, result.ptr);
}

std::string StreamText(float value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

std::vector<std::string> SplitWhiteSpace(std::string_view text) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // Trailing white space leads here with an empty piece, which is dropped.
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
  }
  return pieces;
}

std::vector<std::string> SplitSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t space = text.find(' ', start);
    // The rest after the last space is a piece too, so empty text gives one empty piece.
    if (space == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
}

}  // namespace RenderSchemesText
