#version 450 compatibility
// The texture tinted by the vertex colour, with rounded corners.
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

const float kRadius = 0.15;

void main() {
  vec2 inner = clamp(v_uv, vec2(kRadius), vec2(1.0 - kRadius));
  if (distance(v_uv, inner) > kRadius) discard;
  fragColor = texture(u_texture, v_uv) * v_color;
}
