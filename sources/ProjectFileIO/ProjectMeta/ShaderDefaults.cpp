// Shader defaults written after a conversion, and the voxel-value windows
// read back from the stored threshold settings of a render.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"

namespace {

constexpr const char* kShaderPrefix = "renders::MultipurposeShader::";
constexpr const char* kMissingChannel = "-4.0";

// Splits at blanks, a run of blanks counting as one separator; a leading or
// trailing blank yields an empty first or last token, an empty text one empty
// token.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  bool previousBlank = false;
  for (char c : text) {
    if (c == ' ') {
      if (!previousBlank) tokens.push_back(std::move(current));
      current.clear();
      previousBlank = true;
    } else {
      current.push_back(c);
      previousBlank = false;
    }
  }
  tokens.push_back(std::move(current));
  return tokens;
}

// The four per-channel values joined by single blanks.
std::string JoinChannels(const std::string (&values)[4]) {
  return values[0] + " " + values[1] + " " + values[2] + " " + values[3];
}

// Fraction of the value range a stored threshold x stands for: e^-4 maps to
// the bottom, 0 to the top; values above 0 are clamped to the top, values
// below -4 are left below the bottom.
float ThresholdFraction(float x) {
  const float fraction = (std::exp(x) - 0.018315639f) * 1.0186573f;
  return fraction >= 1.0f ? 1.0f : fraction;
}

// A decimal floating-point token, as the settings store them; false for a
// token that does not start with a number, is out of float range or is NaN.
bool ParseFloatToken(const std::string& token, float& out) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const float value = SB::TextToFloat(token.c_str(), &end);
  if (end == token.c_str() || errno == ERANGE || std::isnan(value)) return false;
  out = value;
  return true;
}

}  // namespace

bool ProjectMeta::ApplyWindowDefaults(const std::string& window) {
  SelectExperiment(ProjectIO::kDefaultExperiment);  // on failure: the current experiment
  const std::vector<std::string> tokens = SplitAtBlanks(window);
  const std::string prefix = kShaderPrefix;
  if (tokens.size() <= 2) {
    const bool threshold =
        dbAccessor.PutExperimentValue((prefix + "u_threshold").c_str(), tokens[0] + " 0.0");
    const bool select = dbAccessor.PutExperimentValue((prefix + "u_select").c_str(), window);
    return threshold && select;
  }
  std::string low[4], high[4];
  for (size_t k = 0; k < 4; ++k) {
    if (2 * k < tokens.size()) {
      low[k] = tokens[2 * k];
      // An odd count leaves the last low without its high: that high is
      // treated as a missing channel's.
      high[k] = 2 * k + 1 < tokens.size() ? tokens[2 * k + 1] : kMissingChannel;
    } else {
      low[k] = high[k] = kMissingChannel;
    }
  }
  const std::string lowText = JoinChannels(low);
  const bool a = dbAccessor.PutExperimentValue((prefix + "u_channelWindowsLow").c_str(), lowText);
  const bool b =
      dbAccessor.PutExperimentValue((prefix + "u_channelWindowsHigh").c_str(), JoinChannels(high));
  const bool c =
      dbAccessor.PutExperimentValue((prefix + "u_channelThresholdsLow").c_str(), lowText);
  return a && b && c;
}

bool ProjectMeta::ApplyContrastDefaults(const std::string& contrast) {
  SelectExperiment(ProjectIO::kDefaultExperiment);
  const std::vector<std::string> tokens = SplitAtBlanks(contrast);
  const std::string prefix = kShaderPrefix;
  if (tokens.size() <= 1) {
    return dbAccessor.PutExperimentValue((prefix + "u_contrast").c_str(), contrast);
  }
  std::string values[4];
  for (size_t k = 0; k < 4; ++k) values[k] = k < tokens.size() ? tokens[k] : "1.0";
  return dbAccessor.PutExperimentValue((prefix + "u_channelContrasts").c_str(),
                                       JoinChannels(values));
}

bool ProjectMeta::ApplyAbsorptionModel() {
  SelectExperiment(ProjectIO::kDefaultExperiment);
  const std::string prefix = kShaderPrefix;
  const bool options =
      dbAccessor.PutExperimentValue((prefix + "enabledOptions").c_str(), std::string("EMISSION "));
  const bool opacity =
      dbAccessor.PutExperimentValue((prefix + "u_opacity").c_str(), std::string("0.693147"));
  return options && opacity;
}

bool ProjectMeta::ApplyMIPModel() {
  SelectExperiment(ProjectIO::kDefaultExperiment);
  return dbAccessor.PutExperimentValue((std::string(kShaderPrefix) + "enabledOptions").c_str(),
                                       std::string("MAXPROJECTION "));
}

std::vector<glm::dvec2> ProjectMeta::GetThresholds(const std::string& experiment, int preset,
                                                   ProjectIO::DataType dataType, int channelCount) {
  const size_t channels = channelCount > 0 ? static_cast<size_t>(channelCount) : 0;
  // Integer types give whole voxel values up to the type's largest value;
  // float types have no fixed range, so their windows are fractions of it.
  bool integer = true;
  double max = 0.0;
  switch (dataType) {
    case ProjectIO::UINT8: max = 255.0; break;
    case ProjectIO::UINT16: max = 65535.0; break;
    case ProjectIO::UINT32: max = 4294967295.0; break;
    case ProjectIO::HALF_FLOAT:
    case ProjectIO::FLOAT:
      integer = false;
      max = 1.0;
      break;
    default:
      Print(LOG_ERROR, "GetThresholds: unknown data type code %d.", static_cast<int>(dataType));
      return std::vector<glm::dvec2>(channels, glm::dvec2(0.0));
  }
  const std::vector<glm::dvec2> full(channels, glm::dvec2(0.0, max));
  if (!SelectExperiment(experiment)) return std::vector<glm::dvec2>(channels, glm::dvec2(0.0));

  // The bound a fraction of the range gives: for integer types the nearest
  // voxel value (halves away from zero), never above the largest one.
  const auto bound = [&](float fraction) -> double {
    if (!integer) return fraction;
    const double value = static_cast<double>(std::llround(static_cast<float>(max) * fraction));
    return value > max ? max : value;
  };

  const std::string suffix = preset < 1 ? std::string() : std::to_string(preset);
  std::string render;
  std::vector<std::pair<std::string, std::string>> settings;
  try {
    render =
        dbAccessor.GetExperimentValue(("activeRenderer" + suffix + "_v2").c_str(), std::string());
    if (render.empty())
      render = dbAccessor.GetExperimentValue(("activeRenderer" + suffix).c_str(), std::string());
    const ProjectIO::ComposedKey prefix =
        dbAccessor.ScopedKey(("renders" + suffix + "::" + render + "::").c_str());
    if (!prefix.Ok()) return full;
    if (!dbAccessor.GetAllWithPrefix(prefix.c_str(), settings)) return full;
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "GetThresholds: the render settings of \"%s\" could not be read (%s).",
          ProjectIO::PrintableKey(experiment).c_str(), e.what());
    return full;
  }

  std::vector<glm::dvec2> result = full;
  for (const auto& [key, value] : settings) {
    const size_t colon = key.find_last_of(':');
    const std::string uniform = colon == std::string::npos ? key : key.substr(colon + 1);
    const bool common = uniform == "u_threshold";
    const bool lows = uniform == "u_channelThresholdsLow";
    const bool highs = uniform == "u_channelThresholdsHigh";
    if (!common && !lows && !highs) continue;
    const std::vector<std::string> tokens = SplitAtBlanks(value);
    std::vector<float> numbers;
    for (const std::string& token : tokens) {
      float x = 0.0f;
      if (!ParseFloatToken(token, x)) {
        Print(LOG_ERROR,
              "GetThresholds: the setting \"%s\" holds \"%s\", which is not a number; the full "
              "windows are used.",
              ProjectIO::PrintableKey(key).c_str(), ProjectIO::PrintableKey(token).c_str());
        return full;
      }
      numbers.push_back(x);
    }
    if (common) {
      // Fewer than two values: the missing bound stays as it is.
      for (glm::dvec2& window : result) {
        if (numbers.size() > 0) window.x = std::max(window.x, bound(ThresholdFraction(numbers[0])));
        if (numbers.size() > 1) window.y = std::min(window.y, bound(ThresholdFraction(numbers[1])));
      }
    } else {
      // Per-channel values come in a group of four.
      for (size_t i = 0; i < result.size() && i < 4 && i < numbers.size(); ++i) {
        const double b = bound(ThresholdFraction(numbers[i]));
        if (lows)
          result[i].x = std::max(result[i].x, b);
        else
          result[i].y = std::min(result[i].y, b);
      }
    }
  }
  return result;
}
