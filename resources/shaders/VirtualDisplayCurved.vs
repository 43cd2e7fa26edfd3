#version 450 compatibility
// One menu panel: the unit grid (u, v in 0..1) bent onto a section of a
// vertical cylinder of radius u_size.x, half-angle u_angle and half-height
// u_size.y, centred on the local origin and facing +Z. Flat when u_curved is
// false (same arc length, no bend).
in vec2 a_pos;
uniform mat4 u_WVP;
uniform vec2 u_size;
uniform float u_angle;
uniform bool u_curved;
out vec2 v_uv;

void main() {
  float a = (a_pos.x * 2.0 - 1.0) * u_angle;
  float y = (a_pos.y * 2.0 - 1.0) * u_size.y;
  vec3 p = u_curved ? vec3(sin(a) * u_size.x, y, (cos(a) - 1.0) * u_size.x)
                    : vec3(a * u_size.x, y, 0.0);
  v_uv = a_pos;
  gl_Position = u_WVP * vec4(p, 1.0);
}
