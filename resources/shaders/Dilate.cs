#version 450
// Mask dilation: a voxel without id takes the id of a 6-neighbour when its
// intensity lies inside the thresholds. Compiled with the other passes; no
// pass dispatches it yet.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) uniform uimage3D u_mask;
uniform sampler3D u_voxels;
uniform vec2 u_thresholds;
uniform int u_channel;

void main() {
  ivec3 size = imageSize(u_mask);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size))) return;
  if (imageLoad(u_mask, g).r != 0u) return;
  float v = texelFetch(u_voxels, g, 0)[u_channel];
  if (v < u_thresholds.x || v > u_thresholds.y) return;
  const ivec3 offsets[6] = ivec3[6](ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0),
                                    ivec3(0, -1, 0), ivec3(0, 0, 1), ivec3(0, 0, -1));
  for (int i = 0; i < 6; ++i) {
    ivec3 n = clamp(g + offsets[i], ivec3(0), size - 1);
    uint id = imageLoad(u_mask, n).r;
    if (id != 0u) {
      imageStore(u_mask, g, uvec4(id));
      return;
    }
  }
}
