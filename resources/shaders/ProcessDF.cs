#version 450
// Before and after the jump flooding of the counter's distance field.
// Pre-process (u_preProcess 1): an outside voxel (below u_threshold) seeds
// the flood with its own position (x, y, z in the colour bytes, alpha set);
// inside voxels start without a nearest outside voxel. Post-process: outside
// voxels become 0, inside ones 127 + the distance to the nearest outside
// voxel in units of the smallest voxel side (255 at most, or when the tile
// has no outside voxel), so inside is never below 128.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r8, binding = 1) uniform image3D u_tile;
layout(rgba8, binding = 2) uniform image3D u_flood;

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform vec3 u_voxelSize;
uniform int u_preProcess;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_resultSize))) return;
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
