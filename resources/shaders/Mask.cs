#version 450
// Cull pass: writes into image unit 2 the mask ids of the brick's voxels
// whose value in unit 0 lies inside the threshold window; others become 0.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 2) uniform uimage3D u_culled;
uniform sampler3D u_voxels;
uniform usampler3D u_mask;
uniform vec2 u_threshold;

void main() {
  ivec3 size = imageSize(u_culled);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size))) return;
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  float v = texture(u_voxels, t).r;
  uint id = texture(u_mask, t).r;
  bool keep = v >= u_threshold.x && v <= u_threshold.y;
  imageStore(u_culled, g, uvec4(keep ? id : 0u));
}
