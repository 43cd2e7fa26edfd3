#version 450 compatibility
// Model vertices of the factory's materials. The world matrix and colour
// come from "u_W" and "u_color", or, for instanced models ("u_instanced" 2),
// from the instance buffer: five texels per instance, the four matrix
// columns and then the colour.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec2 a_uv2;
uniform mat4 u_W;
uniform mat4 u_VP;
uniform vec4 u_color;
uniform vec2 u_uv0;
uniform vec2 u_uvt;
uniform float u_instanced;
uniform samplerBuffer u_model_matrix_tbo;
out vec3 v_normal;
out vec2 v_uv;
out vec2 v_uv2;
out vec4 v_color;

void main() {
  mat4 world = u_W;
  vec4 colour = u_color;
  if (u_instanced > 1.5) {
    int base = gl_InstanceID * 5;
    world = mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                 texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
    colour = texelFetch(u_model_matrix_tbo, base + 4);
  }
  v_normal = mat3(world) * a_normal;
  v_uv = a_uv * u_uvt + u_uv0;
  v_uv2 = a_uv2;
  v_color = colour;
  gl_Position = u_VP * world * vec4(a_pos, 1.0);
}
