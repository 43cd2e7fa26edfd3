#version 450 compatibility
// Screen grid of the depth conversion.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_ndc;

void main() {
  v_ndc = a_pos;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
