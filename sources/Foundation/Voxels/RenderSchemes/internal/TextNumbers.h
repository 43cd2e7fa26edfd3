#pragma once
// Numbers in the texts of the scheme file, the stored render settings and
// their JSON, read and written the same way whatever the process locale is
// (a decimal-comma locale must not turn "0.5" into 0).

#include <string>
#include <string_view>
#include <vector>

namespace RenderSchemesText {

// The leading decimal number of the text as atof reads it (leading white
// space and a '+' skipped); 0 when there is none.
double LeadingNumber(std::string_view text);

// The leading number as stof reads it: false when the text has no number or
// the number is out of float range.
bool StoredFloat(std::string_view text, float& out);

// "%.5f" of a float.
std::string Fixed5(float value);
// A float as a default-formatted output stream writes it (six significant
// digits, fixed or exponent form).
std::string StreamText(float value);

// Pieces between runs of white space (none for blank text).
std::vector<std::string> SplitWhiteSpace(std::string_view text);
// Pieces between single spaces, empty pieces kept ("a  b " gives a, "", b, "").
std::vector<std::string> SplitSpaces(std::string_view text);

}  // namespace RenderSchemesText
