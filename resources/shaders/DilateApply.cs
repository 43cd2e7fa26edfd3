#version 450
// Writes the ids the "Dilate" pass listed for the last brick of a mask
// dilation step into its mask (the lists of the others are written by the
// next brick's "Dilate" pass). Kept apart from the brick's own listing so
// that no thread of it sees a voxel grown in the same step.
layout(local_size_x = 64) in;
layout(r16ui, binding = 0) uniform writeonly uimage3D u_mask;
layout(std430, binding = 6) readonly buffer Grown { uint counts[]; };
layout(std430, binding = 8) readonly buffer List { uvec2 grown[]; };

uniform int u_brickIndex;
uniform uint u_listBase;  // where the brick's list starts

void main() {
  uint count = counts[u_brickIndex];
  uint stride = gl_NumWorkGroups.x * 64u;
  for (uint i = gl_GlobalInvocationID.x; i < count; i += stride) {
    uvec2 e = grown[u_listBase + i];
    imageStore(u_mask, ivec3(int(e.x & 0xFFFFu), int(e.x >> 16), int(e.y & 0xFFFFu)),
               uvec4(e.y >> 16));
  }
}
