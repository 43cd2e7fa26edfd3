#version 450 compatibility
// A textured quad (the radial menus' icons): the unit quad placed in 2-D by a
// 3 x 3 transform, then by one matrix.
in vec3 a_pos;
in vec2 a_uv;
uniform mat3 u_local2dTransform;
uniform mat4 u_WVP;
out vec2 v_uv;

void main() {
  v_uv = a_uv;
  vec3 placed = u_local2dTransform * vec3(a_pos.xy, 1.0);
  gl_Position = u_WVP * vec4(placed.xy, 0.0, 1.0);
}
