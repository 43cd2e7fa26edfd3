#version 450
// Cull pass: the voxels of mask id u_cullValue whose intensity lies outside
// the native thresholds lose their id (written as 0 through image unit 2);
// every other voxel keeps what it holds. Only u_cullOnly = 1 culls.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16, binding = 2) uniform image3D u_target;

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform ivec3 u_rasterSize;
uniform int u_cullOnly;
uniform int u_cullValue;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform vec2 u_nativeThreshold;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;

void main() {
  ivec3 size = textureSize(u_voxels, 0);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size)) || any(greaterThanEqual(g, imageSize(u_target)))) return;
  if (u_cullOnly == 0) return;
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  vec3 r = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, t), 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return;
  if (any(greaterThanEqual(g, textureSize(u_mask, 0)))) return;
  uint id = uint(texelFetch(u_mask, g, 0).r * 65535.0 + 0.5);
  if (id != uint(u_cullValue)) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  bool inside;
  if (u_nativeThreshold != vec2(0.0)) {
    inside = v.x >= u_nativeThreshold.x && v.x <= u_nativeThreshold.y;
  } else {
    inside = all(greaterThanEqual(v, u_nativeThresholdLow)) &&
             all(lessThanEqual(v, u_nativeThresholdHigh));
  }
  if (!inside) imageStore(u_target, g, vec4(0.0));
}
