#version 450
// One pass of the counter's separable smoothing: a box mean of
// u_kernelSize voxels along x (pass 0), y (1) or z (2). Pass 0 reads channel
// u_channel of the brick from u_min and takes values below u_threshold as 0;
// the other passes read the previous pass's tile. Reads past the input's
// edge repeat its edge voxel.
//
// A work group covers 4 x 4 x 4 voxels: each of its 16 invocations smooths
// one row of four voxels along the pass's axis with a running sum, so a
// row reads k + 6 voxels instead of 4 k (texel reads are most of a pass's
// cost on a software rasteriser).
layout(local_size_x = 16, local_size_y = 1, local_size_z = 1) in;
layout(r8, binding = 1) writeonly uniform image3D u_output;

uniform sampler3D u_voxels;
uniform ivec3 u_kernelSize;
uniform ivec3 u_resultSize;
uniform ivec3 u_inputSize;
uniform ivec3 u_min;
uniform int u_channel;
uniform int u_pass;
uniform float u_threshold;

float Read(ivec3 p) {
  float v = texelFetch(u_voxels, clamp(u_min + p, ivec3(0), u_inputSize - 1), 0)[u_channel];
  return v < u_threshold ? 0.0 : v;
}

void main() {
  ivec3 axis = u_pass == 0 ? ivec3(1, 0, 0) : (u_pass == 1 ? ivec3(0, 1, 0) : ivec3(0, 0, 1));
  ivec3 across = u_pass == 0 ? ivec3(0, 1, 0) : ivec3(1, 0, 0);
  ivec3 along = u_pass == 2 ? ivec3(0, 1, 0) : ivec3(0, 0, 1);
  int i = int(gl_LocalInvocationIndex);
  ivec3 start = ivec3(gl_WorkGroupID) * 4 + across * (i % 4) + along * (i / 4);
  if (any(greaterThanEqual(start, u_resultSize))) return;
  int k = u_pass == 0 ? u_kernelSize.x : (u_pass == 1 ? u_kernelSize.y : u_kernelSize.z);
  int half_ = k / 2;
  float sum = 0.0;
  for (int j = -half_; j <= half_; ++j) sum += Read(start + axis * j);
  for (int t = 0; t < 4; ++t) {
    ivec3 g = start + axis * t;
    if (any(greaterThanEqual(g, u_resultSize))) break;
    imageStore(u_output, g, vec4(sum / float(k)));
    if (t < 3) sum += Read(g + axis * (half_ + 1)) - Read(g - axis * half_);
  }
}
