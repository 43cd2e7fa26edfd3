#version 450 compatibility
// The cable of the colour-switch page: the quad of the cable frame, with its
// own coordinates kept for the curve.
in vec3 a_pos;
in vec2 a_uv;
uniform mat3 u_local2dTransform;
uniform mat4 u_P;
out vec2 v_local;

void main() {
  vec3 placed = u_local2dTransform * vec3(a_pos.xy, 1.0);
  v_local = a_pos.xy;
  gl_Position = u_P * vec4(placed.xy, 0.0, 1.0);
}
