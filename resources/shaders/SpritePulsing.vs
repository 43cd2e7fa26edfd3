#version 450 compatibility
// The sprite quad of Sprite.vs (placed by u_model in 2-D, then by u_view);
// the pulse is the fragment stage's.
in vec3 a_pos;
uniform mat3 u_model;
uniform mat4 u_view;

void main() {
  vec3 placed = u_model * vec3(a_pos.xy, 1.0);
  gl_Position = u_view * vec4(placed.xy, 0.0, 1.0);
}
