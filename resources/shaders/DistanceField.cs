#version 450
// One jump-flooding pass of the counter's distance field: each voxel keeps
// the nearest outside voxel known to itself or to its 26 neighbours at
// u_neighborStride (positions in the colour bytes, alpha set when known).
//
// A work group covers 4 x 4 x 4 voxels; each of its 16 invocations does a
// row of four along x (fewer, longer invocations cost less on a software
// rasteriser).
layout(local_size_x = 16, local_size_y = 1, local_size_z = 1) in;
layout(rgba8, binding = 1) writeonly uniform image3D u_destination;

uniform sampler3D u_voxels;
uniform ivec3 u_resultSize;
uniform ivec3 u_neighborStride;
uniform vec3 u_voxelSize;

void Flood(ivec3 g, vec3 v) {
  // An outside voxel is its own nearest outside voxel: nothing can be
  // nearer, and most of a tile is outside.
  vec4 own = texelFetch(u_voxels, g, 0);
  if (own.a >= 0.5 && ivec3(floor(own.rgb * 255.0 + 0.5)) == g) {
    imageStore(u_destination, g, own);
    return;
  }
  vec4 best = vec4(0.0);
  float bestDistance = 3.4e38;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        ivec3 q = g + ivec3(x, y, z) * u_neighborStride;
        if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, u_resultSize))) continue;
        vec4 f = texelFetch(u_voxels, q, 0);
        if (f.a < 0.5) continue;
        vec3 seed = floor(f.rgb * 255.0 + 0.5);
        vec3 d = (seed - vec3(g)) * v;
        float distance = dot(d, d);
        if (distance < bestDistance) {
          bestDistance = distance;
          best = f;
        }
      }
  imageStore(u_destination, g, best);
}

void main() {
  int i = int(gl_LocalInvocationIndex);
  ivec3 start = ivec3(gl_WorkGroupID) * 4 + ivec3(0, i % 4, i / 4);
  if (any(greaterThanEqual(start, u_resultSize))) return;
  vec3 v = max(u_voxelSize, vec3(1e-30));
  for (int t = 0; t < 4 && start.x + t < u_resultSize.x; ++t) Flood(start + ivec3(t, 0, 0), v);
}
