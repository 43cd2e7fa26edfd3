#version 450 compatibility
// The radial menus' icons: their files carry gamma-encoded colours, which are
// taken back to linear here so that an icon matches the linear colours of the
// menu around it (the widgets' colours are made linear the same way).
in vec2 v_uv;
uniform sampler2D u_texture;
uniform vec4 u_color;
out vec4 fragColor;

void main() {
  vec4 texel = texture(u_texture, v_uv);
  fragColor = vec4(pow(texel.rgb, vec3(2.2)), texel.a) * u_color;
}
