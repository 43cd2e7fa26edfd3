#version 450 compatibility
// A rounded button: brighter while hovered (u_focus), tinted with the accent
// colour while checked (u_checked), dimmed while disabled (u_enabled 0).
uniform vec4 u_color;
uniform float u_radius;
uniform vec2 u_dimensionsInPixels;
uniform float u_focus;
uniform float u_checked;
uniform float u_enabled;
in vec2 v_uv;
in vec2 v_local;
out vec4 fragColor;

float Coverage() {
  vec2 halfSize = max(u_dimensionsInPixels, vec2(1.0));
  float radius = min(u_radius, min(halfSize.x, halfSize.y));
  // Signed distance to the rounded rectangle, in pixels (negative inside).
  vec2 q = abs(v_local) * halfSize - (halfSize - radius);
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
  return clamp(0.5 - d, 0.0, 1.0);
}

void main() {
  vec3 rgb = pow(u_color.rgb, vec3(1.0 / 2.2));
  rgb = mix(rgb, vec3(0.15, 0.55, 0.95), 0.7 * u_checked);
  rgb += 0.12 * u_focus;
  rgb *= mix(0.45, 1.0, u_enabled);
  fragColor = vec4(rgb, u_color.a * Coverage());
}
