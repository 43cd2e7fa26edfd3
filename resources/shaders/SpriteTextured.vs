#version 450 compatibility
// A textured quad (the pointer cursors) placed by one matrix.
in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
out vec2 v_uv;

void main() {
  v_uv = a_uv;
  gl_Position = u_WVP * vec4(a_pos, 1.0);
}
