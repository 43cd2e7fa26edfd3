#version 450
// First pass of a mask dilation step: the outer layer of one brick's mask,
// taken before any brick is written, so that the step grows each mask
// across brick borders from what the neighbours held before it (and never
// from a voxel another brick gained in the same step). Only this layer is
// kept: a brick's own voxels are read in place, since only the brick's own
// last pass writes them.
//
// Face f (0..5) is the side f % 2 (0 at coordinate 0, 1 at the last voxel)
// across axis f / 2; its voxels are indexed (u, v) = (y, z), (x, z) or (x, y)
// for axes x, y, z. A face holds u_faceSize x u_faceSize ids, two 16-bit ids
// to a word (u even in the low half). One thread per pair of ids.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(r16ui, binding = 1) uniform readonly uimage3D u_mask;
layout(std430, binding = 7) writeonly buffer Shells { uint shells[]; };

uniform ivec3 u_voxels;  // the brick's voxels
uniform int u_faceSize;  // even
uniform uint u_base;     // first word of this brick's faces

uint IdAt(int face, int u, int v) {
  int axis = face >> 1;
  int side = face & 1;
  if (u >= u_voxels[axis == 0 ? 1 : 0] || v >= u_voxels[axis == 2 ? 1 : 2]) return 0u;
  ivec3 p;
  if (axis == 0)
    p = ivec3(side * (u_voxels.x - 1), u, v);
  else if (axis == 1)
    p = ivec3(u, side * (u_voxels.y - 1), v);
  else
    p = ivec3(u, v, side * (u_voxels.z - 1));
  return imageLoad(u_mask, p).r;
}

void main() {
  int pair = int(gl_GlobalInvocationID.x);
  int v = int(gl_GlobalInvocationID.y);
  int face = int(gl_GlobalInvocationID.z);
  if (2 * pair >= u_faceSize || v >= u_faceSize) return;
  uint word = IdAt(face, 2 * pair, v) | (IdAt(face, 2 * pair + 1, v) << 16);
  shells[u_base + uint((face * u_faceSize + v) * (u_faceSize / 2) + pair)] = word;
}
