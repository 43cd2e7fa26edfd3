#version 450 compatibility
// A textured plane from three corners: the origin (texture 0,0), the end of
// the first edge (1,0) and the end of the second edge (0,1); the fourth
// corner completes the parallelogram. Colour from the first corner.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 u_P;

in VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} gs_in[];

out vec2 v_uv;
out vec4 v_color;

void main() {
  vec3 corners[4] = vec3[4](gs_in[0].viewPos, gs_in[1].viewPos, gs_in[2].viewPos,
                            gs_in[1].viewPos + gs_in[2].viewPos - gs_in[0].viewPos);
  for (int i = 0; i < 4; ++i) {
    v_uv = vec2(i & 1, i >> 1);
    v_color = gs_in[0].color;
    gl_Position = u_P * vec4(corners[i], 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
