#version 450
// One step of mask dilation over one brick, one thread per voxel in 4 x 4 x 4
// groups.
//
// u_source is a copy of the masks taken before the step, one voxel larger
// than the brick on every side: the border holds the facing voxels of the
// neighbouring bricks (0 where there is none), so a mask grows across brick
// borders exactly as inside a brick, and no voxel sees a neighbour that grew
// in this same step. Voxel g of the brick is u_source voxel g + 1.
//
// A voxel without id takes the id of the first of its 26 neighbours (in z,
// y, x order) that holds one, when its intensity in channel u_channel lies
// inside u_thresholds (bounds included) and its centre lies inside the
// region u_roibbMin..u_roibbMax (normalised volume units; the brick covers
// u_bbMin..u_bbMax). A brick with any voxel written gets changed[u_brickIndex]
// = 1 (every writer stores the same value, so no atomic is needed).
//
// Each work group first copies the 6 x 6 x 6 ids around its 4 x 4 x 4 voxels
// into shared memory (three or four loads per thread instead of 27), and a
// group with no id in reach stops there: most of a volume is far from any
// mask.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) uniform writeonly uimage3D u_mask;
layout(r16ui, binding = 1) uniform readonly uimage3D u_source;
layout(std430, binding = 6) buffer Changed { uint changed[]; };

uniform sampler3D u_voxels;
uniform vec2 u_thresholds;
uniform int u_channel;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform int u_brickIndex;

shared uint s_ids[216];
shared uint s_any;

void main() {
  ivec3 base = ivec3(gl_WorkGroupID) * 4;
  uint local = gl_LocalInvocationIndex;
  if (local == 0u) s_any = 0u;
  barrier();
  // Tile voxel t (0..5 per axis) is brick voxel base + t - 1, source voxel
  // base + t (loads outside the source read 0).
  uint found = 0u;
  for (uint i = local; i < 216u; i += 64u) {
    ivec3 t = ivec3(int(i % 6u), int((i / 6u) % 6u), int(i / 36u));
    uint id = imageLoad(u_source, base + t).r;
    s_ids[i] = id;
    found |= id;
  }
  if (found != 0u) atomicOr(s_any, 1u);
  barrier();
  if (s_any == 0u) return;

  ivec3 g = ivec3(gl_GlobalInvocationID);
  ivec3 voxels = textureSize(u_voxels, 0);
  if (any(greaterThanEqual(g, voxels)) || any(greaterThanEqual(g, imageSize(u_mask)))) return;
  ivec3 l = ivec3(gl_LocalInvocationID) + 1;
  if (s_ids[(l.z * 6 + l.y) * 6 + l.x] != 0u) return;
  float v = texelFetch(u_voxels, g, 0)[u_channel];
  if (!(v >= u_thresholds.x && v <= u_thresholds.y)) return;
  vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(voxels));
  if (any(lessThan(t, u_roibbMin)) || any(greaterThan(t, u_roibbMax))) return;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        ivec3 n = l + ivec3(x, y, z);
        uint id = s_ids[(n.z * 6 + n.y) * 6 + n.x];
        if (id != 0u) {
          imageStore(u_mask, g, uvec4(id));
          changed[u_brickIndex] = 1u;
          return;
        }
      }
}
