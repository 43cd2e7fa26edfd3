#version 450 compatibility
// Screen grid of the composite: the off-screen colour target is laid over
// the frame buffer that was bound before the volume pass.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;

void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
