#version 450
// Last pass of a mask dilation step over one brick: writes the ids the
// "Dilate" pass listed for it into its mask. Kept apart from that pass so
// that no thread of it sees a voxel grown in the same step.
layout(local_size_x = 64) in;
layout(r16ui, binding = 0) uniform writeonly uimage3D u_mask;
layout(std430, binding = 6) readonly buffer Grown { uint counts[]; };
layout(std430, binding = 8) readonly buffer List { uvec2 grown[]; };

uniform int u_brickIndex;

void main() {
  uint count = counts[u_brickIndex];
  uint stride = gl_NumWorkGroups.x * 64u;
  for (uint i = gl_GlobalInvocationID.x; i < count; i += stride) {
    uvec2 e = grown[i];
    imageStore(u_mask, ivec3(int(e.x & 0xFFFFu), int(e.x >> 16), int(e.y & 0xFFFFu)),
               uvec4(e.y >> 16));
  }
}
