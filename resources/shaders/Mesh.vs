#version 450 compatibility
// Surface meshes of the mesh set. Vertex attributes as the surface mesh
// feeds them: the normal as signed bytes (normal x 127, then the material
// layer), colours as bytes 0 to 255, neither normalised.
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;
uniform mat4 u_WVP;
uniform mat4 u_W;
// Project transform x mesh-set matrix x base matrix: cut planes live in the
// space this matrix maps from.
uniform mat4 u_meshSetTransform;
out vec3 v_worldPos;
out vec3 v_setPos;
out vec3 v_normal;
out vec3 v_color;
out vec2 v_uv;
flat out float v_layer;

void main() {
  vec4 world = u_W * vec4(a_pos, 1.0);
  v_worldPos = world.xyz;
  v_setPos = (inverse(u_meshSetTransform) * world).xyz;
  v_normal = transpose(inverse(mat3(u_W))) * (a_normal.xyz / 127.0);
  v_color = a_color / 255.0;
  v_uv = a_uv;
  v_layer = a_normal.w;
  gl_Position = u_WVP * vec4(a_pos, 1.0);
}
