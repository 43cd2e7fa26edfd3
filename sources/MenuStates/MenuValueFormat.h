#pragma once
// The texts of the menus' value labels (beside sliders and steppers).
//
// Each function prints into one buffer of its own: engine thread only.

#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"

// The value a parameter shows: the stored value; e^value for a logarithmic
// one; that normalised to its range (at most 1) for a logarithmic unit one.
float MenuDisplayValue(float value, float min, float max, bool logScale, bool unit);

// The display value with three decimals, cut to five characters: 0.500,
// 12.25, 123.4, -0.50, 1234. (the point kept).
std::string FormatMenuFloat(const RenderSchemes::Render::Slider<float>& parameter);
// The same for component i of a vector parameter (i within the type).
std::string FormatMenuVec2Component(const RenderSchemes::Render::Slider<glm::vec2>& parameter,
                                    int i);
std::string FormatMenuVec3Component(const RenderSchemes::Render::Slider<glm::vec3>& parameter,
                                    int i);
std::string FormatMenuVec4Component(const RenderSchemes::Render::Slider<glm::vec4>& parameter,
                                    int i);
// Three decimals and a blank, uncut: "0.500 ".
std::string FloatToMenuText(float value);
// "%d".
std::string IntToMenuText(int value);
// A voxel value (normalised to 0..1) as the user knows it: 8-bit and 16-bit
// data as the integer it stands for (times 255 or 65535, rounded), any other
// data as FloatToMenuText does.
std::string DataValueToMenuText(float normalised, int bitsPerValue);
