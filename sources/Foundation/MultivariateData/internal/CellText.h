#pragma once
// The cell patterns of multivariate tables, matched by hand: each function
// gives the same whole-text answer as the ECMAScript pattern it names, at a
// fraction of the cost of std::regex (a large table has millions of cells).
// Numbers are read without regard to the locale, so a decimal-comma locale
// never turns "0.5" into 0.

#include <cstdint>
#include <string_view>

namespace MVD::Cell {

// "^[-+]?[0-9]*\.?[0-9]*[eE]?\+?[0-9]*" matched against the whole text: the
// pattern that makes a first-row cell a float column (the empty text too).
bool IsFloatTyped(std::string_view text);
// "^[-+]?[0-9]+$".
bool IsInteger(std::string_view text);
// "^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$": a float cell's value.
bool IsDecimal(std::string_view text);
// Trims space, tab, line feed, vertical tab, form feed and carriage return
// at both ends.
std::string_view Trim(std::string_view text);

// The value of a text that IsDecimal accepted, rounded as std::stof rounds.
// False when it lies outside the float range (std::stof would throw).
bool ToFloat(std::string_view text, float& value);
// The value of a text that IsInteger accepted; false outside int32.
bool ToInt(std::string_view text, int32_t& value);

}  // namespace MVD::Cell
