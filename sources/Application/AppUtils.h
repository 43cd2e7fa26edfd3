#pragma once
// Small exported helpers of the application.

#include <string>

// The ARGB value as eight lower-case hex digits in the order red, green, blue, alpha.
std::string argbInt2rgbaHexStr(int argb);

// The exported C entry point; always -1 (the build number is a text of the
// application, vlApplication::GetBuildNumber).
extern "C" int GetBuildNumber();
