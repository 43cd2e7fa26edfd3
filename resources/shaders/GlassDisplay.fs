#version 450 compatibility
// A screen behind glass: the texture its owner assigns (unit 0) times the
// colour, whose alpha is the glass's opacity; not lit.
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 fragColor;

void main() {
  fragColor = texture(u_texture, v_uv) * v_color;
}
