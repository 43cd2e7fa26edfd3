#version 450 compatibility
// A textured billboard turned towards the capture point u_focus (world is
// z-up); the rect as in the normal billboard program.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 u_VP;
uniform vec3 u_focus;
uniform vec4 u_textureTransform;

in VertexData {
  vec3 worldPos;
  float size;
  vec4 color;
} gs_in[];

out vec2 v_uv;
out vec4 v_color;

void main() {
  vec3 center = gs_in[0].worldPos;
  vec3 view = center - u_focus;
  vec3 right = cross(view, vec3(0.0, 0.0, 1.0));
  right = length(right) > 0.0 ? normalize(right) : vec3(1.0, 0.0, 0.0);
  vec3 up = normalize(cross(right, view));
  vec4 rect = u_textureTransform;
  float s = gs_in[0].size;
  for (int i = 0; i < 4; ++i) {
    vec2 uv = vec2(i & 1, i >> 1);
    vec2 offset = vec2(uv.x * rect.x - rect.z, rect.w - (1.0 - uv.y) * rect.y) * s;
    v_uv = uv;
    v_color = gs_in[0].color;
    gl_Position = u_VP * vec4(center + right * offset.x + up * offset.y, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
