#version 450 compatibility
// The texture tinted by the vertex colour; with u_ignoreDepth set the plane
// lies in front of everything drawn so far.
uniform sampler2D u_texture;
uniform int u_ignoreDepth;
in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 color = texture(u_texture, v_uv) * v_color;
  if (color.a <= 0.0) discard;
  fragColor = color;
  gl_FragDepth = u_ignoreDepth != 0 ? 0.0 : gl_FragCoord.z;
}
