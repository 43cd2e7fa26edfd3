#version 450 compatibility
// Geometry-renderer vertices: position, size and 0-255 colour, passed on in
// view space for the geometry stage to expand.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;
uniform mat4 u_WV;

out VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} vs_out;

void main() {
  vs_out.viewPos = (u_WV * vec4(a_pos, 1.0)).xyz;
  vs_out.size = a_weight;
  vs_out.color = a_color / 255.0;
  gl_Position = vec4(vs_out.viewPos, 1.0);
}
