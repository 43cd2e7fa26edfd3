#version 450 compatibility
// Brush vertices of the drawings: position, width, brush normal and 0-255
// colour, passed on in view space for the geometry stage to expand.
in vec3 a_pos;
in float a_weight;
in vec3 a_normal;
in vec4 a_color;
uniform mat4 u_WV;

out BrushData {
  vec3 viewPos;
  vec3 normal;
  float width;
  vec4 color;
} vs_out;

void main() {
  vs_out.viewPos = (u_WV * vec4(a_pos, 1.0)).xyz;
  vs_out.normal = mat3(u_WV) * a_normal;
  vs_out.width = a_weight;
  // Palette colours are sRGB; the frame buffer encodes sRGB itself.
  vs_out.color = vec4(pow(a_color.rgb / 255.0, vec3(2.2)), a_color.a / 255.0);
  gl_Position = vec4(vs_out.viewPos, 1.0);
}
