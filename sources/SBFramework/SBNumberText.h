#pragma once
// Numbers as text in the C locale's form (a decimal point, no digit groups),
// whatever locale the process runs in.
//
// Settings, project metadata, tables, shader sources and the documents of
// other programs keep their numbers in this form; reading "0.5" where the
// user's locale expects "0,5" must still give one half. Every number that is
// stored or exchanged as text is read and written through these functions
// (or std::from_chars / std::to_chars), never through strtod, atof, std::stof
// or printf, which follow the process's locale. Safe from any thread.

#include <cstddef>
#include <string>

namespace SB {

// strtod / strtof in the C locale: leading white space and a sign, decimal
// or hexadecimal digits, "inf" and "nan"; `end` (when given) receives the
// first character after the number, or `text` when none was read.
double TextToDouble(const char* text, char** end = nullptr);
float TextToFloat(const char* text, char** end = nullptr);

// std::stof in the C locale, with its exceptions: std::invalid_argument when
// no number starts the text, std::out_of_range when it is outside the float
// range. `index` (when given) receives the count of characters read.
float StringToFloat(const std::string& text, std::size_t* index = nullptr);

// snprintf in the C locale.
int FormatNumbers(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// std::to_string of a floating-point value ("%f") in the C locale.
std::string FloatToString(double value);

}  // namespace SB
