#version 450 compatibility
// A lit tube segment as a view-facing band of the end radii. Segments with an
// end behind one of the first u_planeCount planes are not drawn.
layout(lines) in;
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

out float v_across;
out vec4 v_color;

void main() {
  for (int i = 0; i < u_planeCount && i < 10; ++i)
    if (dot(u_planeList[i], vec4(gs_in[0].modelPos, 1.0)) < 0.0 ||
        dot(u_planeList[i], vec4(gs_in[1].modelPos, 1.0)) < 0.0)
      return;
  vec3 a = gs_in[0].viewPos;
  vec3 b = gs_in[1].viewPos;
  vec3 side = cross(b - a, 0.5 * (a + b));
  float len = length(side);
  side = len > 0.0 ? side / len : vec3(1.0, 0.0, 0.0);
  for (int i = 0; i < 4; ++i) {
    int end = i >> 1;
    float across = float(i & 1) * 2.0 - 1.0;
    v_across = across;
    v_color = gs_in[end].color;
    gl_Position = u_P * vec4((end == 0 ? a : b) + side * across * gs_in[end].radius, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
