#version 450 compatibility
// A flat rectangle: the unit square placed by a 3 x 3 model matrix in 2-D,
// then by the view matrix.
in vec3 a_pos;
uniform mat3 u_model;
uniform mat4 u_view;

void main() {
  vec3 placed = u_model * vec3(a_pos.xy, 1.0);
  gl_Position = u_view * vec4(placed.xy, 0.0, 1.0);
}
