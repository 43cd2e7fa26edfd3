#version 450 compatibility
// The strip of a timeline: a rounded panel in the proxy's colour with a
// brighter axis line along its middle, where the tick marks stand. The
// proxy's colour arrives linear; the target is not sRGB, so it is written
// back in display form.
uniform vec4 u_color;
uniform float u_radius;
uniform vec2 u_dimensionsInPixels;
uniform float u_focus;
in vec2 v_uv;
in vec2 v_local;
out vec4 fragColor;

float Coverage() {
  vec2 halfSize = max(u_dimensionsInPixels, vec2(1.0));
  float radius = min(u_radius, min(halfSize.x, halfSize.y));
  vec2 q = abs(v_local) * halfSize - (halfSize - radius);
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
  return clamp(0.5 - d, 0.0, 1.0);
}

void main() {
  vec3 rgb = pow(max(u_color.rgb, vec3(0.0)), vec3(1.0 / 2.2));
  // One pixel wide at the strip's middle.
  float halfHeight = max(u_dimensionsInPixels.y, 1.0);
  float axis = 1.0 - clamp(abs(v_local.y) * halfHeight - 0.5, 0.0, 1.0);
  rgb = mix(rgb * 0.75, min(rgb * 1.8, vec3(1.0)), axis) + 0.08 * u_focus;
  fragColor = vec4(rgb, u_color.a * Coverage());
}
