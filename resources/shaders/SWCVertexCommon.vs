#version 450 compatibility
// Skeleton vertices: centre, radius (scaled by u_radiusScale) and colour.
// The model-space position is kept for the clip planes.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;
uniform mat4 u_WV;
uniform float u_radiusScale;

out VertexData {
  vec3 modelPos;
  vec3 viewPos;
  float radius;
  vec4 color;
} vs_out;

void main() {
  vs_out.modelPos = a_pos;
  vs_out.viewPos = (u_WV * vec4(a_pos, 1.0)).xyz;
  vs_out.radius = a_weight * u_radiusScale;
  vs_out.color = a_color / 255.0;
  gl_Position = vec4(vs_out.viewPos, 1.0);
}
