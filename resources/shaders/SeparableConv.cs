#version 450
// One pass of the counter's separable smoothing: a box mean of
// u_kernelSize voxels along x (pass 0), y (1) or z (2). Pass 0 reads channel
// u_channel of the brick from u_min and takes values below u_threshold as 0;
// the other passes read the previous pass's tile. Reads past the input's
// edge repeat its edge voxel.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r8, binding = 1) writeonly uniform image3D u_output;

uniform sampler3D u_voxels;
uniform ivec3 u_kernelSize;
uniform ivec3 u_resultSize;
uniform ivec3 u_inputSize;
uniform ivec3 u_min;
uniform int u_channel;
uniform int u_pass;
uniform float u_threshold;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, u_resultSize))) return;
  ivec3 axis = u_pass == 0 ? ivec3(1, 0, 0) : (u_pass == 1 ? ivec3(0, 1, 0) : ivec3(0, 0, 1));
  int k = u_pass == 0 ? u_kernelSize.x : (u_pass == 1 ? u_kernelSize.y : u_kernelSize.z);
  int half_ = k / 2;
  float sum = 0.0;
  for (int i = -half_; i <= half_; ++i) {
    ivec3 p = clamp(u_min + g + axis * i, ivec3(0), u_inputSize - 1);
    float v = texelFetch(u_voxels, p, 0)[u_channel];
    if (v < u_threshold) v = 0.0;
    sum += v;
  }
  imageStore(u_output, g, vec4(sum / float(k)));
}
