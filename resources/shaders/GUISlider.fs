#version 450 compatibility
// A slider's or seek bar's track, filled from its left end up to u_value
// (the value as a fraction of the range); a double slider's track filled
// between its low and high values (u_valueA, u_valueB).
uniform vec4 u_color;
uniform float u_radius;
uniform vec2 u_dimensionsInPixels;
uniform float u_focus;
uniform float u_value;
uniform float u_valueA;
uniform float u_valueB;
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
  vec3 rgb = pow(u_color.rgb, vec3(1.0 / 2.2)) + 0.12 * u_focus;
  float along = 0.5 + 0.5 * v_local.x;
  bool filled = along <= clamp(u_value, 0.0, 1.0) || (along >= u_valueA && along <= u_valueB);
  if (filled) rgb = mix(rgb, vec3(0.15, 0.55, 0.95), 0.8);
  fragColor = vec4(rgb, u_color.a * Coverage());
}
