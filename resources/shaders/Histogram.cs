#version 450
// Histogram of one brick: u_bins bins (256 or 65536) per channel, channel c
// at offset c * u_bins of storage binding 5.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 5) buffer Bins { uint bins[]; };
uniform sampler3D u_voxels;
uniform ivec3 u_size;
uniform int u_bins;
uniform int u_channels;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_size))) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  for (int c = 0; c < u_channels && c < 4; ++c) {
    int bin = clamp(int(v[c] * float(u_bins - 1) + 0.5), 0, u_bins - 1);
    atomicAdd(bins[c * u_bins + bin], 1u);
  }
}
