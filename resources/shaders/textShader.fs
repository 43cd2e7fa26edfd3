#version 450 compatibility
// The atlas holds coverage: it becomes the alpha of the glyph's colour. On
// an sRGB target with sRGB writes on, the colour is linearised first so that
// what the caller gave is what shows.
uniform sampler2D u_texture;
uniform float u_linearize;
in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  float coverage = texture(u_texture, v_uv).r;
  vec3 rgb = u_linearize > 0.5 ? pow(v_color.rgb, vec3(2.2)) : v_color.rgb;
  fragColor = vec4(rgb, v_color.a * coverage);
}
