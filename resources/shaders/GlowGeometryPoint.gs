#version 450 compatibility
// A glow point: a view-facing square of half size `size` around the point.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 u_P;

in VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} gs_in[];

out vec2 v_local;
out vec4 v_color;

void main() {
  float s = gs_in[0].size;
  for (int i = 0; i < 4; ++i) {
    vec2 corner = vec2(i & 1, i >> 1) * 2.0 - 1.0;
    v_local = corner;
    v_color = gs_in[0].color;
    gl_Position = u_P * vec4(gs_in[0].viewPos + vec3(corner * s, 0.0), 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
