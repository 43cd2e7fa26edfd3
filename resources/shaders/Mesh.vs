#version 450 compatibility
#extension GL_ARB_shader_draw_parameters : require
// Surface meshes of the mesh set. Vertex attributes as the surface mesh
// feeds them, at the locations its vertex array fixes: the normal as signed
// bytes (normal x 127, then the material layer), colours as bytes 0 to 255,
// neither normalised.
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec4 a_normal;
layout(location = 2) in vec3 a_color;
layout(location = 3) in vec2 a_uv;
// One entry per mesh drawn this pass, filled once for the pass; a draw's
// base instance is its entry. Per-mesh uniforms would make the driver send
// the program's whole uniform state again on every draw.
struct MeshDraw {
  mat4 wvp;
  mat4 world;
  vec4 color;  // colour and opacity
  vec4 flags;  // per-vertex colours, textured, material layers, unused
};
layout(std430, binding = 1) readonly buffer MeshDraws { MeshDraw u_meshDraws[]; };
// Project transform x mesh-set matrix x base matrix: cut planes live in the
// space this matrix maps from.
uniform mat4 u_meshSetTransform;
out vec3 v_worldPos;
out vec3 v_setPos;
out vec3 v_normal;
out vec3 v_color;
out vec2 v_uv;
flat out float v_layer;
flat out vec4 v_meshColor;
flat out vec3 v_meshFlags;

void main() {
  MeshDraw draw = u_meshDraws[gl_BaseInstanceARB];
  vec4 world = draw.world * vec4(a_pos, 1.0);
  v_worldPos = world.xyz;
  v_setPos = (inverse(u_meshSetTransform) * world).xyz;
  v_normal = transpose(inverse(mat3(draw.world))) * (a_normal.xyz / 127.0);
  v_color = a_color / 255.0;
  v_uv = a_uv;
  v_layer = a_normal.w;
  v_meshColor = draw.color;
  v_meshFlags = draw.flags.xyz;
  gl_Position = draw.wvp * vec4(a_pos, 1.0);
}
