#version 450
// The mask octree program, one thread per voxel in 4 x 4 x 4 groups, over
// the 16-bit id block bound as image unit 0.
//
// u_sampleMode 1 (down-sampling): image 0 is a parent block; the children
// listed in u_bitMask are sampled from u_mask0 ... u_mask7. Each parent
// voxel of a listed child's octant takes the most frequent non-zero id of
// its 2 x 2 x 2 cell (2 x 2 x 1 for a quadtree, whose z is never split),
// the first such id in cell order on ties, 0 when the cell is empty, so a
// mask never vanishes from the coarser levels while any voxel holds it.
// Octants of children not listed keep their voxels.
//
// u_sampleMode 0 (editing). Positions: the block covers u_bbMin..u_bbMax of
// the volume box in normalised units; u_volumeMin + t / u_scale is the
// volume-space point, where the brush (u_position, u_radius) lives.
// - u_clear 1: voxels of id u_maskID become 0 (removal of an id).
// - u_idPair with two non-zero ids: voxels of id u_idPair.y become
//   u_idPair.x (merge).
// - otherwise the brush, a sphere (or a cube when the brush type in
//   u_iCubeRotation[3][3] is 1): voxels inside become u_maskID, or 0 when
//   erasing. u_editCurrent limits erasing to voxels of u_maskID;
//   u_editPainted limits edits to voxels that already hold an id;
//   u_paintVisible limits painting to voxels whose intensity lies inside
//   the native thresholds (u_voxels); u_considerPlanes keeps the cut-away
//   side of the cut planes untouched: the side where n.p + w < 0, which the
//   volume programs hide. With u_probe 1 nothing is written:
//   each id under the brush is counted.
// Everything stays inside the region of interest u_roibbMin..u_roibbMax.
// The editing pass may be dispatched over only part of the block: its
// invocations start at voxel u_voxelOffset (0 when the whole block runs).
//
// The file builds three programs. MASK_OCTREE_EDIT keeps only the editing
// pass and MASK_OCTREE_DOWNSAMPLE only the down-sampling, whatever
// u_sampleMode says; without either define both are there and u_sampleMode
// chooses. The renderer compiles the two one-pass variants: a software
// rasteriser runs every branch of a program, taken or not, so one program
// would pay the 64 child fetches of the down-sampling in every brush pass.
#if defined(MASK_OCTREE_EDIT) && defined(MASK_OCTREE_DOWNSAMPLE)
#error "MASK_OCTREE_EDIT and MASK_OCTREE_DOWNSAMPLE exclude each other"
#endif
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) uniform uimage3D u_mask;
layout(std430, binding = 5) buffer Counters { uint counts[]; };

uniform uint u_sampleMode;
uniform uint u_bitMask;
uniform int u_treeK;
uniform sampler3D u_mask0;
uniform sampler3D u_mask1;
uniform sampler3D u_mask2;
uniform sampler3D u_mask3;
uniform sampler3D u_mask4;
uniform sampler3D u_mask5;
uniform sampler3D u_mask6;
uniform sampler3D u_mask7;

uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform vec3 u_volumeMin;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_clear;
uniform uint u_maskID;
uniform mat4 u_iCubeRotation;
uniform float u_flatStrokeScale;
uniform int u_probe;
uniform uvec2 u_idPair;
uniform int u_planeSize;
uniform vec4 u_planeList[10];
uniform int u_considerPlanes;
uniform int u_editCurrent;
uniform int u_editPainted;
uniform int u_paintVisible;
uniform sampler3D u_voxels;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform ivec3 u_voxelOffset;

#if !defined(MASK_OCTREE_EDIT)
uint ChildId(int i, ivec3 c) {
  float v;
  switch (i) {
    case 0: v = texelFetch(u_mask0, c, 0).r; break;
    case 1: v = texelFetch(u_mask1, c, 0).r; break;
    case 2: v = texelFetch(u_mask2, c, 0).r; break;
    case 3: v = texelFetch(u_mask3, c, 0).r; break;
    case 4: v = texelFetch(u_mask4, c, 0).r; break;
    case 5: v = texelFetch(u_mask5, c, 0).r; break;
    case 6: v = texelFetch(u_mask6, c, 0).r; break;
    default: v = texelFetch(u_mask7, c, 0).r; break;
  }
  return uint(v * 65535.0 + 0.5);
}

void DownSample(ivec3 g, ivec3 size) {
  ivec3 half_ = size / 2;
  bool splitZ = u_treeK == 8;
  ivec3 o = ivec3(g.x >= half_.x ? 1 : 0, g.y >= half_.y ? 1 : 0,
                  (splitZ && g.z >= half_.z) ? 1 : 0);
  int child = o.x | (o.y << 1) | (o.z << 2);
  if ((u_bitMask & (1u << uint(child))) == 0u) return;
  ivec3 base = (g - o * half_) * 2;
  int depth = 2;
  if (!splitZ) {
    base.z = g.z;
    depth = 1;
  }
  uint ids[8];
  int n = 0;
  for (int z = 0; z < depth; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) ids[n++] = ChildId(child, base + ivec3(x, y, z));
  uint best = 0u;
  int bestCount = 0;
  for (int a = 0; a < n; ++a) {
    if (ids[a] == 0u) continue;
    int count = 0;
    for (int b = 0; b < n; ++b) count += ids[b] == ids[a] ? 1 : 0;
    if (count > bestCount) {
      best = ids[a];
      bestCount = count;
    }
  }
  imageStore(u_mask, g, uvec4(best));
}

#endif

#if !defined(MASK_OCTREE_DOWNSAMPLE)
bool Visible(ivec3 g) {
  ivec3 size = textureSize(u_voxels, 0);
  if (any(greaterThanEqual(g, size))) return false;
  vec4 v = texelFetch(u_voxels, g, 0);
  for (int c = 0; c < 4; ++c) {
    if (u_nativeThresholdHigh[c] > u_nativeThresholdLow[c] && v[c] >= u_nativeThresholdLow[c] &&
        v[c] <= u_nativeThresholdHigh[c])
      return true;
  }
  return false;
}

// Every write goes through the one imageStore at the end: a software
// rasteriser runs every branch, so each store site costs every voxel.
void Edit(ivec3 g, ivec3 size) {
  uint value = imageLoad(u_mask, g).r;
  vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(size));
  if (any(lessThan(t, u_roibbMin)) || any(greaterThan(t, u_roibbMax))) return;
  uint result;
  if (u_clear == 1) {
    if (value != u_maskID) return;
    result = 0u;
  } else if (u_idPair.x != 0u && u_idPair.y != 0u) {
    if (value != u_idPair.y) return;
    result = u_idPair.x;
  } else {
    vec3 extent = u_scale.x > 0.0 ? 1.0 / max(u_scale, vec3(1e-12)) : vec3(1.0);
    vec3 p = u_volumeMin + t * extent;
    vec3 d = (u_iCubeRotation * vec4(p - u_position, 0.0)).xyz;
    if (u_flatStrokeScale > 0.0) d.z /= u_flatStrokeScale;
    bool cube = u_iCubeRotation[3][3] == 1.0;
    bool inside = cube ? all(lessThanEqual(abs(d), vec3(u_radius))) : length(d) <= u_radius;
    if (!inside) return;
    if (u_considerPlanes == 1) {
      for (int i = 0; i < u_planeSize && i < 10; ++i)
        if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0) return;
    }
    if (u_probe == 1) {
      atomicAdd(counts[value & 0xFFFFu], 1u);
      return;
    }
    if (u_editPainted == 1 && value == 0u) return;
    if (u_erase == 1) {
      if (u_editCurrent == 1 && value != u_maskID) return;
      result = 0u;
    } else {
      if (u_paintVisible == 1 && !Visible(g)) return;
      result = u_maskID;
    }
  }
  imageStore(u_mask, g, uvec4(result));
}
#endif

void main() {
  ivec3 size = imageSize(u_mask);
  ivec3 g = ivec3(gl_GlobalInvocationID);
#if defined(MASK_OCTREE_EDIT)
  g += u_voxelOffset;
  if (any(greaterThanEqual(g, size))) return;
  Edit(g, size);
#elif defined(MASK_OCTREE_DOWNSAMPLE)
  if (any(greaterThanEqual(g, size))) return;
  DownSample(g, size);
#else
  if (u_sampleMode == 1u) {
    if (any(greaterThanEqual(g, size))) return;
    DownSample(g, size);
    return;
  }
  g += u_voxelOffset;
  if (any(greaterThanEqual(g, size))) return;
  Edit(g, size);
#endif
}
