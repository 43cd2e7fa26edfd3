#version 450 compatibility
// The screen image of unit 0, opaque: what the image leaves clear shows as
// the screen's dark glass.
uniform sampler2D u_texture;
in vec2 v_uv;
out vec4 fragColor;

void main() {
  vec4 texel = texture(u_texture, v_uv);
  fragColor = vec4(mix(vec3(0.02, 0.02, 0.03), texel.rgb, texel.a), 1.0);
}
