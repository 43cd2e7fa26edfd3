#version 450 compatibility
// The texture on unit 0, as stored.
uniform sampler2D u_texture;
in vec2 v_uv;
out vec4 fragColor;

void main() {
  fragColor = texture(u_texture, v_uv);
}
