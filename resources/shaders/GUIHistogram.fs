#version 450 compatibility
// An intensity histogram: one bar per bin and channel, as high as the bin's
// value (0..1), coloured by the colour matrix (column i is the colour of
// channel i). Bins outside the x range, and, when the render's settings are
// given, outside a channel's threshold or window, are drawn dimmed; the
// render's brightness and contrast scale the bars of each channel.
const int kBins = 256;
uniform vec4 u_histogram[kBins];
uniform mat4 u_colorMatrix;
uniform vec2 u_xThresholds;
uniform vec4 u_channelSwitch;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_thresholdLow;
uniform vec4 u_thresholdHigh;
uniform vec4 u_windowLow;
uniform vec4 u_windowHigh;
uniform float u_focus;
in vec2 v_uv;
out vec4 fragColor;

const float kDimmed = 0.3;

void main() {
  int bin = clamp(int(v_uv.x * float(kBins)), 0, kBins - 1);
  float x = (float(bin) + 0.5) / float(kBins);
  vec4 value = u_histogram[bin];
  // Channels switched off by the render's settings; none given means all on.
  vec4 enabled = dot(u_channelSwitch, vec4(1.0)) > 0.0 ? u_channelSwitch : vec4(1.0);
  vec4 bar = step(vec4(v_uv.y), value) * enabled;
  if (dot(bar, vec4(1.0)) <= 0.0) discard;

  vec4 weight = vec4(1.0);
  if (x < u_xThresholds.x || x > u_xThresholds.y) weight *= kDimmed;
  // Threshold and window reach the program only with the render's settings.
  if (any(greaterThan(u_thresholdHigh, vec4(0.0))))
    weight *= mix(vec4(kDimmed), vec4(1.0),
                  step(u_thresholdLow, vec4(x)) * step(vec4(x), u_thresholdHigh));
  if (any(greaterThan(u_windowHigh, vec4(0.0))))
    weight *= mix(vec4(kDimmed), vec4(1.0),
                  step(u_windowLow, vec4(x)) * step(vec4(x), u_windowHigh));
  // Brightness and contrast as gains on the bars (1 where not given).
  vec4 gain = mix(vec4(1.0), clamp(u_intensity, 0.0, 4.0), step(vec4(1e-6), abs(u_intensity)));
  gain *= mix(vec4(1.0), clamp(u_contrast, 0.0, 4.0), step(vec4(1e-6), abs(u_contrast)));
  vec4 colour = u_colorMatrix * (bar * weight * gain);
  fragColor = vec4(clamp(colour.rgb + 0.1 * u_focus, 0.0, 1.0), 1.0);
}
