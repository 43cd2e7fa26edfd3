#version 450
// Mask volume of one brick: the voxels of each mask id, 65536 counters per
// brick at 65536 u_listItem of binding 3. Without a mask (u_useMask 0)
// every voxel counts as id 0.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 3) buffer Counters { uint counts[]; };

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform int u_listItem;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useMask;

uint MaskAt(ivec3 g) {
  if (any(greaterThanEqual(g, textureSize(u_mask, 0)))) return 0u;
  return uint(texelFetch(u_mask, g, 0).r * 65535.0 + 0.5);
}

void main() {
  ivec3 size = textureSize(u_voxels, 0);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size))) return;
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  vec3 r = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, t), 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return;
  uint id = u_useMask != 0 ? (MaskAt(g) & 0xFFFFu) : 0u;
  atomicAdd(counts[uint(u_listItem) * 65536u + id], 1u);
}
