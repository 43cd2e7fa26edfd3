#version 450 compatibility
// Geometry-renderer vertices for panoramic capture: kept in world space, since
// the billboards must face the capture point rather than one view.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;
uniform mat4 u_W;

out VertexData {
  vec3 worldPos;
  float size;
  vec4 color;
} vs_out;

void main() {
  vs_out.worldPos = (u_W * vec4(a_pos, 1.0)).xyz;
  vs_out.size = a_weight;
  vs_out.color = a_color / 255.0;
  gl_Position = vec4(vs_out.worldPos, 1.0);
}
