#version 450
// Before and after the jump flooding of the counter's distance field.
// Pre-process (u_preProcess 1): an outside voxel (below u_threshold) seeds
// the flood with its own position (x, y, z in the colour bytes, alpha set);
// inside voxels start without a nearest outside voxel. Post-process: outside
// voxels become 0, inside ones 127 + the distance to the nearest outside
// voxel in units of the smallest voxel side (255 at most, or when the tile
// has no outside voxel), so inside is never below 128.
//
// A work group covers 4 x 4 x 4 voxels; each of its 16 invocations does a
// row of four along x (fewer, longer invocations cost less on a software
// rasteriser).
layout(local_size_x = 16, local_size_y = 1, local_size_z = 1) in;
layout(r8, binding = 1) uniform image3D u_tile;
layout(rgba8, binding = 2) uniform image3D u_flood;

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform vec3 u_voxelSize;
uniform int u_preProcess;

void Process(ivec3 g) {
  if (u_preProcess != 0) {
    bool outside = imageLoad(u_tile, g).r < u_threshold;
    imageStore(u_flood, g, outside ? vec4(vec3(g) / 255.0, 1.0) : vec4(0.0));
    return;
  }
  vec4 f = imageLoad(u_flood, g);
  ivec3 seed = ivec3(f.rgb * 255.0 + 0.5);
  float value;
  if (f.a < 0.5) {
    value = 255.0;
  } else if (seed == g) {
    value = 0.0;
  } else {
    vec3 v = max(u_voxelSize, vec3(1e-30));
    float unit = min(v.x, min(v.y, v.z));
    float d = length(vec3(seed - g) * v) / unit;
    value = min(127.0 + floor(d + 0.5), 255.0);
  }
  imageStore(u_tile, g, vec4(value / 255.0));
}

void main() {
  int i = int(gl_LocalInvocationIndex);
  ivec3 start = ivec3(gl_WorkGroupID) * 4 + ivec3(0, i % 4, i / 4);
  if (any(greaterThanEqual(start, u_resultSize))) return;
  for (int t = 0; t < 4 && start.x + t < u_resultSize.x; ++t) Process(start + ivec3(t, 0, 0));
}
