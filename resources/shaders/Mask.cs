#version 450
// Two passes of the mask program.
//
// Cull pass (u_cullOnly 1): the voxels of mask id u_cullValue whose intensity
// lies outside the native thresholds lose their id (written as 0 through
// image unit 2); every other voxel keeps what it holds.
//
// Fill pass (u_cullOnly 0): the raster a brick is meshed from, one voxel
// longer than the brick on every axis (u_rasterSize). Voxel g of the raster
// is read from the brick (u_voxels, u_mask) or, on its last layers, from the
// first layers of the neighbour in that direction (u_v0..u_v6, u_m0..u_m6 in
// the order +x, +y, +z, +x+y, +x+z, +y+z, +x+y+z), so that the cells on a
// shared face see the same corners from both bricks. A neighbour that is
// missing (no texture, or one that does not cover the brick: the pass binds
// none then) reads as outside, which closes the surface at the volume's far
// faces.
// - Split by label (u_splitByID 1): the voxel's mask id, through image unit 2.
// - Otherwise a nonzero byte where the voxel is inside, at byte
//   u_channel x u_bpChn of the voxel through image unit 1 (the raster's bytes
//   as one 8-bit channel, u_channelCount x u_bpChn bytes per voxel): inside
//   is a nonzero mask id with u_positiveMask, else channel u_channel at or
//   above u_threshold (normalised).
// - On an axis whose u_rangeMin or u_rangeMax component is not -1, voxels
//   below the minimum or above the maximum (raster voxels, both included in
//   the range) are outside: the surface closes at the region's faces.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16, binding = 2) uniform image3D u_target;
layout(r8, binding = 1) uniform writeonly image3D u_bytes;

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform ivec3 u_rasterSize;
uniform int u_cullOnly;
uniform int u_cullValue;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform vec2 u_nativeThreshold;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;

uniform sampler3D u_v0;
uniform sampler3D u_v1;
uniform sampler3D u_v2;
uniform sampler3D u_v3;
uniform sampler3D u_v4;
uniform sampler3D u_v5;
uniform sampler3D u_v6;
uniform sampler3D u_m0;
uniform sampler3D u_m1;
uniform sampler3D u_m2;
uniform sampler3D u_m3;
uniform sampler3D u_m4;
uniform sampler3D u_m5;
uniform sampler3D u_m6;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform int u_channelCount;
uniform int u_channel;
uniform int u_bpChn;
uniform int u_splitByID;
uniform float u_positiveMask;
uniform float u_threshold;

void Cull() {
  ivec3 size = textureSize(u_voxels, 0);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size)) || any(greaterThanEqual(g, imageSize(u_target)))) return;
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  vec3 r = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, t), 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return;
  if (any(greaterThanEqual(g, textureSize(u_mask, 0)))) return;
  uint id = uint(texelFetch(u_mask, g, 0).r * 65535.0 + 0.5);
  if (id != uint(u_cullValue)) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  bool inside;
  if (u_nativeThreshold != vec2(0.0)) {
    inside = v.x >= u_nativeThreshold.x && v.x <= u_nativeThreshold.y;
  } else {
    inside = all(greaterThanEqual(v, u_nativeThresholdLow)) &&
             all(lessThanEqual(v, u_nativeThresholdHigh));
  }
  if (!inside) imageStore(u_target, g, vec4(0.0));
}

// Which texture holds raster voxel g: axis bits of the layers past the
// brick (x 1, y 2, z 4), 0 for the brick itself. The pass binds only
// textures that cover the brick (a placeholder counts as missing), and a
// unit without a texture reads zero, which is outside.
vec4 FetchVoxel(int axes, ivec3 p) {
  switch (axes) {
    case 0: return texelFetch(u_voxels, p, 0);
    case 1: return texelFetch(u_v0, p, 0);
    case 2: return texelFetch(u_v1, p, 0);
    case 4: return texelFetch(u_v2, p, 0);
    case 3: return texelFetch(u_v3, p, 0);
    case 5: return texelFetch(u_v4, p, 0);
    case 6: return texelFetch(u_v5, p, 0);
    default: return texelFetch(u_v6, p, 0);
  }
}

vec4 FetchMask(int axes, ivec3 p) {
  switch (axes) {
    case 0: return texelFetch(u_mask, p, 0);
    case 1: return texelFetch(u_m0, p, 0);
    case 2: return texelFetch(u_m1, p, 0);
    case 4: return texelFetch(u_m2, p, 0);
    case 3: return texelFetch(u_m3, p, 0);
    case 5: return texelFetch(u_m4, p, 0);
    case 6: return texelFetch(u_m5, p, 0);
    default: return texelFetch(u_m6, p, 0);
  }
}

void Fill() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_rasterSize))) return;
  ivec3 brick = max(u_rasterSize - ivec3(1), ivec3(1));
  ivec3 past = ivec3(greaterThanEqual(g, brick));
  // Work groups wholly inside the brick (all but the last on each axis)
  // read the brick's own textures: the test depends on the work group
  // alone, so all invocations of a group take the same branch.
  bool interior = all(lessThan(ivec3(gl_WorkGroupID) * 4 + 3, brick));
  int axes = interior ? 0 : past.x + 2 * past.y + 4 * past.z;
  ivec3 p = g - past * brick;

  bool outside = false;
  for (int i = 0; i < 3; ++i) {
    if (u_rangeMin[i] != -1 && g[i] < u_rangeMin[i]) outside = true;
    if (u_rangeMax[i] != -1 && g[i] > u_rangeMax[i]) outside = true;
  }

  if (u_splitByID == 1 || u_positiveMask > 0.5) {
    uint label = uint(FetchMask(axes, p).r * 65535.0 + 0.5);
    if (outside) label = 0u;
    if (u_splitByID == 1) {
      imageStore(u_target, g, vec4(float(label) / 65535.0));
      return;
    }
    imageStore(u_bytes, ivec3(g.x * max(u_channelCount, 1) * max(u_bpChn, 1) +
                                  u_channel * max(u_bpChn, 1), g.y, g.z),
               vec4(label != 0u ? 1.0 : 0.0));
    return;
  }
  bool inside = !outside && FetchVoxel(axes, p)[clamp(u_channel, 0, 3)] >= u_threshold;
  int bytesPerVoxel = max(u_channelCount, 1) * max(u_bpChn, 1);
  ivec3 at = ivec3(g.x * bytesPerVoxel + u_channel * max(u_bpChn, 1), g.y, g.z);
  imageStore(u_bytes, at, vec4(inside ? 1.0 : 0.0));
}

void main() {
  if (u_cullOnly == 1) {
    Cull();
  } else {
    Fill();
  }
}
