#version 450
// One step of mask dilation over one brick: groups of 8 x 8 x 8 voxels, 64
// threads each taking a column of 8.
//
// The brick's own ids are read from its mask (u_mask), which no pass has
// written yet in this step; the ids just across its borders come from the
// outer layers of the neighbouring bricks, taken by "DilateShells" before any
// brick was written. So a mask grows across brick borders exactly as inside
// a brick, and no voxel sees a neighbour that grew in this same step. This
// pass does not write the brick's mask: it lists the voxels that grow (with
// their new ids) and counts them per brick. The list is written into the
// brick's mask by the next brick's pass (u_applyIndex: the threads first
// share out the list of the brick before, bound as u_applyMask), or by
// "DilateApply" for the last brick; that brick's mask is not read here.
//
// A voxel without id takes the id of the first of its 26 neighbours (in z,
// y, x order) that holds one, when its intensity in channel u_channel lies
// inside u_thresholds (bounds included) and its centre lies inside the
// region u_roibbMin..u_roibbMax (normalised volume units; the brick covers
// u_bbMin..u_bbMax).
//
// Each group first gathers the 10 x 10 x 10 ids around its voxels into shared
// memory (about two loads per voxel instead of 27), and a group with no id in
// reach stops there: most of a volume is far from any mask. Few threads doing
// several voxels each matter on a software rasteriser, where every thread of
// a group with barriers costs far more than its few loads.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(r16ui, binding = 0) uniform writeonly uimage3D u_applyMask;
layout(r16ui, binding = 1) uniform readonly uimage3D u_mask;
layout(std430, binding = 6) buffer Grown { uint counts[]; };
layout(std430, binding = 7) readonly buffer Shells { uint shells[]; };
layout(std430, binding = 8) buffer List { uvec2 grown[]; };

uniform sampler3D u_voxels;
uniform vec2 u_thresholds;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform int u_channel;
uniform int u_brickIndex;
uniform uint u_listBase;   // where this brick's list starts
uniform int u_applyIndex;  // the brick whose list is written now, -1 for none
uniform uint u_applyBase;  // where its list starts
// The first shell word of the neighbour at offset (x, y, z), index
// (z + 1) * 9 + (y + 1) * 3 + x + 1; -1 where there is none (its ids count
// as 0). Faces as "DilateShells" lays them out.
uniform int u_neighbours[27];
uniform int u_faceSize;

// A group covers 8 x 8 x kDepth voxels; its tile adds one voxel all round.
const int kDepth = 8;
const int kTile = 10 * 10 * (kDepth + 2);
shared uint s_ids[kTile];
shared uint s_any;

// The id at brick voxel p, which lies at most one voxel outside the brick.
uint IdAt(ivec3 p, ivec3 voxels) {
  ivec3 o = ivec3(greaterThanEqual(p, voxels)) - ivec3(lessThan(p, ivec3(0)));
  if (o == ivec3(0)) return imageLoad(u_mask, p).r;
  if (any(lessThan(p, ivec3(-1))) || any(greaterThan(p, voxels))) return 0u;
  int first = u_neighbours[(o.z + 1) * 9 + (o.y + 1) * 3 + o.x + 1];
  if (first < 0) return 0u;
  // The neighbour's voxel, on the face of the first axis that is crossed.
  ivec3 q = p - o * voxels;
  int axis = o.x != 0 ? 0 : (o.y != 0 ? 1 : 2);
  int side = o[axis] < 0 ? 1 : 0;
  ivec2 uv = axis == 0 ? q.yz : (axis == 1 ? q.xz : q.xy);
  uint word = shells[uint(first) +
                     uint((((axis * 2 + side) * u_faceSize + uv.y) * (u_faceSize / 2)) + uv.x / 2)];
  return (uv.x & 1) != 0 ? word >> 16 : word & 0xFFFFu;
}

void main() {
  if (u_applyIndex >= 0) {
    uvec3 n = gl_NumWorkGroups;
    uint group = (gl_WorkGroupID.z * n.y + gl_WorkGroupID.y) * n.x + gl_WorkGroupID.x;
    uint count = counts[u_applyIndex];
    for (uint i = group * 64u + gl_LocalInvocationIndex; i < count; i += n.x * n.y * n.z * 64u) {
      uvec2 e = grown[u_applyBase + i];
      imageStore(u_applyMask, ivec3(int(e.x & 0xFFFFu), int(e.x >> 16), int(e.y & 0xFFFFu)),
                 uvec4(e.y >> 16));
    }
  }
  ivec3 voxels = textureSize(u_voxels, 0);
  ivec3 base = ivec3(gl_WorkGroupID) * ivec3(8, 8, kDepth);
  uint local = gl_LocalInvocationIndex;
  if (local == 0u) s_any = 0u;
  barrier();
  // Tile voxel t (0..9, 0..9, 0..kDepth + 1) is brick voxel base + t - 1.
  // A group inside the brick reads its own mask only.
  bool inside = all(greaterThanEqual(base, ivec3(1))) &&
                all(lessThan(base + ivec3(8, 8, kDepth), voxels));
  uint found = 0u;
  for (uint i = local; i < uint(kTile); i += 64u) {
    ivec3 t = ivec3(int(i % 10u), int((i / 10u) % 10u), int(i / 100u));
    ivec3 p = base + t - 1;
    uint id = inside ? imageLoad(u_mask, p).r : IdAt(p, voxels);
    s_ids[i] = id;
    found |= id;
  }
  if (found != 0u) atomicOr(s_any, 1u);
  barrier();
  if (s_any == 0u) return;

  // Each thread takes a column of kDepth voxels.
  ivec3 maskSize = imageSize(u_mask);
  ivec3 column = ivec3(gl_LocalInvocationID) * ivec3(1, 1, kDepth);
  for (int k = 0; k < kDepth; ++k) {
    ivec3 g = base + column + ivec3(0, 0, k);
    if (any(greaterThanEqual(g, voxels)) || any(greaterThanEqual(g, maskSize))) continue;
    ivec3 l = column + ivec3(0, 0, k) + 1;
    if (s_ids[(l.z * 10 + l.y) * 10 + l.x] != 0u) continue;
    float v = texelFetch(u_voxels, g, 0)[u_channel];
    if (!(v >= u_thresholds.x && v <= u_thresholds.y)) continue;
    vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(voxels));
    if (any(lessThan(t, u_roibbMin)) || any(greaterThan(t, u_roibbMax))) continue;
    uint grownId = 0u;
    for (int z = -1; z <= 1 && grownId == 0u; ++z)
      for (int y = -1; y <= 1 && grownId == 0u; ++y)
        for (int x = -1; x <= 1 && grownId == 0u; ++x) {
          ivec3 n = l + ivec3(x, y, z);
          grownId = s_ids[(n.z * 10 + n.y) * 10 + n.x];
        }
    if (grownId != 0u) {
      uint slot = atomicAdd(counts[u_brickIndex], 1u);
      grown[u_listBase + slot] = uvec2(uint(g.x) | (uint(g.y) << 16), uint(g.z) | (grownId << 16));
    }
  }
}
