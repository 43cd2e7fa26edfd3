#version 450
// Mask volume: counts the voxels of each mask id in one brick (storage
// binding 5, 65536 counters).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 5) buffer Counters { uint counts[]; };
uniform usampler3D u_mask;
uniform ivec3 u_size;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_size))) return;
  uint id = texelFetch(u_mask, g, 0).r;
  if (id != 0u) atomicAdd(counts[id & 0xFFFFu], 1u);
}
