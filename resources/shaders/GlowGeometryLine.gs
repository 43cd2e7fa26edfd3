#version 450 compatibility
// A glow line segment: a band of half width `size` facing the viewer.
layout(lines) in;
layout(triangle_strip, max_vertices = 8) out;
uniform mat4 u_P;

in VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} gs_in[];

out float v_across;
out vec4 v_color;

void main() {
  vec3 a = gs_in[0].viewPos;
  vec3 b = gs_in[1].viewPos;
  vec3 side = cross(b - a, 0.5 * (a + b));
  float len = length(side);
  side = len > 0.0 ? side / len : vec3(1.0, 0.0, 0.0);
  // Each half of the band is its own strip with its diagonal from `a`, so
  // that a mirrored band (whose side vector turns round) is split the same
  // way and a tapered band fades identically in the mirror.
  for (int strip = 0; strip < 2; ++strip) {
    float sign = strip == 0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i) {
      int end = i >> 1;
      float across = float(1 - (i & 1));
      vec3 p = (end == 0 ? a : b) + side * sign * across * gs_in[end].size;
      v_across = across;
      v_color = gs_in[end].color;
      gl_Position = u_P * vec4(p, 1.0);
      EmitVertex();
    }
    EndPrimitive();
  }
}
