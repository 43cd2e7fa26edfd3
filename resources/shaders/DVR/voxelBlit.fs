#version 450 compatibility
// Composite of the ray-marched colour target (premultiplied colours). With
// foveation the grid positions were warped by u_distortion while the target
// was filled; the grid's own uv un-warps it.
in vec2 v_uv;
out vec4 o_color;
uniform sampler2D u_texture;
uniform float u_distortion;

void main() {
  vec2 p = v_uv;
  if (u_distortion != 1.0) {
    float r = length(p);
    float f = 1.0 / ((1.0 / u_distortion) * (1.0 - r) + r);
    p *= f;
  }
  o_color = texture(u_texture, p * 0.5 + 0.5);
}
