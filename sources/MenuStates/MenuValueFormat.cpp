/*
 * Turns slider and voxel values into the short texts shown beside menu controls. The slider
 * functions first map the stored number through MenuDisplayValue and then cut the print to five
 * characters; the plain number functions print uncut. The buffers are shared, but each result is
 * returned as its own string, so a later call can't change it.
 */
#include "MenuStates/MenuValueFormat.h"

#include <cmath>
#include <cstdio>

namespace {
// Wide enough for "%.3f " of any float (39 digits, sign, point, decimals).
char g_floatBuffer[64];
char g_textBuffer[64];
// The longest int, -2147483648, takes 11 characters plus the terminator.
char g_intBuffer[16];

std::string CutToFive(float value) {
  std::snprintf(g_floatBuffer, sizeof(g_floatBuffer), "%.3f ", value);
  // The cut drops digits without rounding: 12.259 prints as "12.259 " and comes back as 12.25.
  g_floatBuffer[5] = '\0';
  return std::string(g_floatBuffer);
}

template <class Vec>
float ComponentDisplay(const RenderSchemes::Render::Slider<Vec>& parameter, int i) {
  return MenuDisplayValue(parameter.value[i], parameter.min[i], parameter.max[i],
                          parameter.logScale, parameter.unit);
}
}  // namespace

// With logScale, value, min and max are natural logarithms. For min 0, max ln 3 and value ln 2 the
// unit result is (2 - 1) / (3 - 1) = 0.5. The other two cases ignore min and max.
float MenuDisplayValue(float value, float min, float max, bool logScale, bool unit) {
  if (!logScale) return value;
  const float e = std::exp(value);
  if (!unit) return e;
  const float low = std::exp(min), high = std::exp(max);
  // A range of one point has nothing to normalise against.
  if (!(high > low)) return 1.0f;
  return std::fmin((e - low) / (high - low), 1.0f);
}

std::string FormatMenuFloat(const RenderSchemes::Render::Slider<float>& parameter) {
  return CutToFive(MenuDisplayValue(parameter.value, parameter.min, parameter.max,
                                    parameter.logScale, parameter.unit));
}

std::string FormatMenuVec2Component(const RenderSchemes::Render::Slider<glm::vec2>& parameter,
                                    int i) {
  return CutToFive(ComponentDisplay(parameter, i));
}

std::string FormatMenuVec3Component(const RenderSchemes::Render::Slider<glm::vec3>& parameter,
                                    int i) {
  return CutToFive(ComponentDisplay(parameter, i));
}

std::string FormatMenuVec4Component(const RenderSchemes::Render::Slider<glm::vec4>& parameter,
                                    int i) {
  return CutToFive(ComponentDisplay(parameter, i));
}

std::string FloatToMenuText(float value) {
  std::snprintf(g_textBuffer, sizeof(g_textBuffer), "%.3f ", value);
  return std::string(g_textBuffer);
}

std::string IntToMenuText(int value) {
  std::snprintf(g_intBuffer, sizeof(g_intBuffer), "%d", value);
  return std::string(g_intBuffer);
}

std::string DataValueToMenuText(float normalised, int bitsPerValue) {
  if (bitsPerValue == 8 || bitsPerValue == 16) {
    const double scale = bitsPerValue == 8 ? 255.0 : 65535.0;
    // Halves round away from zero: 0.5 in 8-bit data is 127.5 and shows as 128.
    return IntToMenuText(static_cast<int>(std::lround(static_cast<double>(normalised) * scale)));
  }
  return FloatToMenuText(normalised);
}
