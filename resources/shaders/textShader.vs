#version 450 compatibility
// Glyph quads of the text engine: position already in normalised device
// coordinates, atlas coordinates and the glyph's colour (0-1).
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;

void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
