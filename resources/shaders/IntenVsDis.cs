#version 450
// Intensity against distance from a point: per interval (at most 512) the
// summed intensity (fixed point, x 255) and the voxel count.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 5) buffer Profile { uint profile[]; };
uniform sampler3D u_voxels;
uniform ivec3 u_size;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_center;
uniform float u_maxDistance;
uniform int u_intervals;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_size))) return;
  vec3 p = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(u_size));
  float d = distance(p, u_center);
  if (d >= u_maxDistance || u_intervals <= 0) return;
  int slot = min(int(d / u_maxDistance * float(u_intervals)), min(u_intervals, 512) - 1);
  float v = texelFetch(u_voxels, g, 0).r;
  atomicAdd(profile[slot * 2], uint(v * 255.0 + 0.5));
  atomicAdd(profile[slot * 2 + 1], 1u);
}
