#version 450
// Colocalisation of two channels in one brick: three counters (voxels above
// the first threshold, above the second, above both) at u_slot * 3.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 5) buffer Counts { uint counts[]; };
uniform sampler3D u_voxels;
uniform ivec3 u_size;
uniform ivec2 u_channels;
uniform vec2 u_thresholds;
uniform int u_slot;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_size))) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  bool a = v[u_channels.x] > u_thresholds.x;
  bool b = v[u_channels.y] > u_thresholds.y;
  if (a) atomicAdd(counts[u_slot * 3 + 0], 1u);
  if (b) atomicAdd(counts[u_slot * 3 + 1], 1u);
  if (a && b) atomicAdd(counts[u_slot * 3 + 2], 1u);
}
