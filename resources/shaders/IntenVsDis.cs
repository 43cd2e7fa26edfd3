#version 450
// Intensity along the ray caster's rays. Every voxel of the brick inside the
// ray caster's box falls on one ray (x and z of the box) and one of
// u_disIntervalCount distance intervals from the box's top face (y = +1)
// down; the cell of ray r and interval k holds, at (k + r I) 3 of binding 1:
// the summed intensity (fixed point, x 255) times the voxel's weight, the
// summed intensity of the voxels above the channel-0 threshold, and the
// summed weight (finest-level voxels stood for). All bricks add into the
// same cells.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 1) buffer Profile { uint cells[]; };

uniform sampler3D u_voxels;
uniform int u_disIntervalCount;
uniform mat4 u_boxITransform;
uniform vec3 u_objectDimensions;
uniform vec2 u_planeRes;
uniform vec4 u_weights;
uniform uint u_voxelWeight;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform vec4 u_threshold_low;

void main() {
  ivec3 size = textureSize(u_voxels, 0);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size)) || u_disIntervalCount <= 0) return;
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  vec3 n = mix(u_bbMin, u_bbMax, t);
  vec3 r = (u_roiITransform * vec4(n, 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return;
  vec3 b = (u_boxITransform * vec4((n - 0.5) * u_objectDimensions, 1.0)).xyz;
  if (any(lessThan(b, vec3(-1.0))) || any(greaterThanEqual(b, vec3(1.0)))) return;
  ivec2 res = ivec2(u_planeRes);
  int px = clamp(int((b.x + 1.0) * 0.5 * float(res.x)), 0, res.x - 1);
  int pz = clamp(int((b.z + 1.0) * 0.5 * float(res.y)), 0, res.y - 1);
  int k = clamp(int((1.0 - b.y) * 0.5 * float(u_disIntervalCount)), 0, u_disIntervalCount - 1);
  vec4 v = texelFetch(u_voxels, g, 0);
  uint value = uint(dot(v, u_weights) * 255.0 + 0.5) * u_voxelWeight;
  uint cell = uint(k + (pz * res.x + px) * u_disIntervalCount) * 3u;
  atomicAdd(cells[cell], value);
  if (v.x >= u_threshold_low.x) atomicAdd(cells[cell + 1u], value);
  atomicAdd(cells[cell + 2u], u_voxelWeight);
}
