#version 450 compatibility
// A lit sphere as a view-facing square that the fragment stage carves into
// the sphere's disc. Spheres whose centre lies behind one of the first
// u_planeCount planes of u_planeList are not drawn.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 u_P;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

in VertexData {
  vec3 modelPos;
  vec3 viewPos;
  float radius;
  vec4 color;
} gs_in[];

out vec2 v_local;
flat out vec3 v_center;
flat out float v_radius;
flat out vec4 v_color;

void main() {
  for (int i = 0; i < u_planeCount && i < 10; ++i)
    if (dot(u_planeList[i], vec4(gs_in[0].modelPos, 1.0)) < 0.0) return;
  float r = gs_in[0].radius;
  for (int i = 0; i < 4; ++i) {
    vec2 corner = vec2(i & 1, i >> 1) * 2.0 - 1.0;
    v_local = corner;
    v_center = gs_in[0].viewPos;
    v_radius = r;
    v_color = gs_in[0].color;
    gl_Position = u_P * vec4(gs_in[0].viewPos + vec3(corner * r, 0.0), 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
