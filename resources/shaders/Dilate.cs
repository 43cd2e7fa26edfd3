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

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  ivec3 voxels = textureSize(u_voxels, 0);
  if (any(greaterThanEqual(g, voxels)) || any(greaterThanEqual(g, imageSize(u_mask)))) return;
  ivec3 s = g + 1;
  if (imageLoad(u_source, s).r != 0u) return;
  float v = texelFetch(u_voxels, g, 0)[u_channel];
  if (!(v >= u_thresholds.x && v <= u_thresholds.y)) return;
  vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(voxels));
  if (any(lessThan(t, u_roibbMin)) || any(greaterThan(t, u_roibbMax))) return;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        uint id = imageLoad(u_source, s + ivec3(x, y, z)).r;
        if (id != 0u) {
          imageStore(u_mask, g, uvec4(id));
          changed[u_brickIndex] = 1u;
          return;
        }
      }
}
