#version 450 compatibility
// The histogram under the transfer function: each bin's bar (the largest of
// its channels) in the table's colour at that intensity, the area under the
// opacity curve tinted by the table's alpha, the curve itself and a dot at
// each opacity anchor.
const int kBins = 256;
uniform vec4 u_histogram[kBins];
uniform vec4 u_colors[256];
uniform int u_numOpacityAnchors;
uniform vec2 u_opacityAnchors[32];
uniform vec4 u_opacityColor;
uniform vec2 u_dimensionsInPixels;
in vec2 v_unit;
out vec4 fragColor;

void main() {
  int bin = clamp(int(v_unit.x * float(kBins)), 0, kBins - 1);
  vec4 table = u_colors[clamp(int(v_unit.x * 256.0), 0, 255)];
  vec4 h = u_histogram[bin];
  float bar = max(max(h.x, h.y), max(h.z, h.w));
  vec3 rgb = vec3(0.08);
  if (v_unit.y < table.a) rgb = mix(rgb, table.rgb * 0.45, 0.8);
  if (v_unit.y < bar) rgb = mix(rgb, table.rgb, 0.85);
  vec2 pixels = max(u_dimensionsInPixels * 2.0, vec2(1.0));
  // The curve: the table's alpha, a few pixels thick.
  if (abs(v_unit.y - table.a) * pixels.y < 2.0) rgb = pow(u_opacityColor.rgb, vec3(1.0 / 2.2));
  for (int i = 0; i < u_numOpacityAnchors && i < 32; ++i) {
    vec2 d = (v_unit - u_opacityAnchors[i]) * pixels;
    if (length(d) < 9.0) rgb = length(d) < 6.0 ? vec3(1.0) : vec3(0.0);
  }
  fragColor = vec4(rgb, 1.0);
}
