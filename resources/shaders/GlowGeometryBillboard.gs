#version 450 compatibility
// A textured billboard facing the viewer. u_textureTransform holds the image
// rect (width, height, anchor x, anchor y) in pixels, anchor from the image's
// top left; the anchor pixel lands on the vertex and one pixel measures
// `size` units.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 u_P;
uniform vec4 u_textureTransform;

in VertexData {
  vec3 viewPos;
  float size;
  vec4 color;
} gs_in[];

out vec2 v_uv;
out vec4 v_color;

void main() {
  vec4 rect = u_textureTransform;
  float s = gs_in[0].size;
  for (int i = 0; i < 4; ++i) {
    vec2 uv = vec2(i & 1, i >> 1);
    vec2 offset = vec2(uv.x * rect.x - rect.z, rect.w - (1.0 - uv.y) * rect.y) * s;
    v_uv = uv;
    v_color = gs_in[0].color;
    gl_Position = u_P * vec4(gs_in[0].viewPos + vec3(offset, 0.0), 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
