#version 450 compatibility
// The screen rectangle of the post-processing passes ([-1, 1] x [-1, 1]),
// drawn at the near end of the depth range so that the filtered image covers
// the whole view whatever depth the scene left behind.
in vec3 a_pos;
in vec2 a_uv;
out vec2 v_uv;

void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.xy, -1.0, 1.0);
}
