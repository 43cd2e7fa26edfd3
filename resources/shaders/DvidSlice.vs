#version 450 compatibility
// The three corners of a DVID slice in project space, handed on in view
// space for GeometryPlane.gs to complete the rectangle.
layout(location = 0) in vec3 a_pos;
uniform mat4 u_WV;

out VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} vs_out;

void main() {
  vs_out.viewPos = (u_WV * vec4(a_pos, 1.0)).xyz;
  vs_out.size = 0.0;
  vs_out.color = vec4(1.0);
  gl_Position = vec4(vs_out.viewPos, 1.0);
}
