#version 450
// Climbers of the automatic counter: one invocation per seed of the grid
// (spacing u_climberSpacingStride) over a tile's 8-bit distance field. Each
// moves to the rounded centroid of the brightest voxels of the window of
// half-size u_climberSpacingStride (at most u_kernelSize) around it until it
// stays put, or for at most 201 windows, exactly as the CPU climbers do, and
// writes its end voxel and whether it ends inside an object (at least 128).
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(rgba16, binding = 1) writeonly uniform image3D u_result;

uniform sampler3D u_voxels;
uniform ivec3 u_resultSize;
uniform ivec3 u_climberSpacingStride;
uniform ivec3 u_kernelSize;
uniform ivec3 inRasterSize;

uint ValueAt(ivec3 p) { return uint(texelFetch(u_voxels, p, 0).r * 255.0 + 0.5); }

void main() {
  ivec3 seed = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(seed, u_resultSize))) return;
  ivec3 s = max(min(u_climberSpacingStride, u_kernelSize), ivec3(1));
  ivec3 p = seed * u_climberSpacingStride;
  ivec3 c = p;
  for (int iteration = 1; iteration <= 201; ++iteration) {
    ivec3 lo = max(p - s, ivec3(0));
    ivec3 hi = min(p + s + 1, inRasterSize);
    uint m = 0u;
    for (int z = lo.z; z < hi.z; ++z)
      for (int y = lo.y; y < hi.y; ++y)
        for (int x = lo.x; x < hi.x; ++x) m = max(m, ValueAt(ivec3(x, y, z)));
    vec3 sum = vec3(0.0);
    uint count = 0u;
    for (int z = lo.z; z < hi.z; ++z)
      for (int y = lo.y; y < hi.y; ++y)
        for (int x = lo.x; x < hi.x; ++x)
          if (ValueAt(ivec3(x, y, z)) == m) {
            sum += vec3(x, y, z);
            ++count;
          }
    // Halves away from zero, as the CPU path rounds (coordinates are >= 0).
    c = ivec3(floor(sum * (1.0 / float(count)) + 0.5));
    if (c == p) break;
    p = c;
  }
  float inside = ValueAt(c) >= 128u ? 1.0 : 0.0;
  imageStore(u_result, seed, vec4(vec3(c) / 65535.0, inside));
}
