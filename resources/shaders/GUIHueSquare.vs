#version 450 compatibility
// The landmark colour picker's square: the quad with its own 0..1
// coordinates (x to the right, y up).
in vec3 a_pos;
in vec2 a_uv;
uniform mat3 u_local2dTransform;
uniform mat4 u_P;
out vec2 v_unit;

void main() {
  vec3 placed = u_local2dTransform * vec3(a_pos.xy, 1.0);
  v_unit = a_pos.xy * 0.5 + 0.5;
  gl_Position = u_P * vec4(placed.xy, 0.0, 1.0);
}
