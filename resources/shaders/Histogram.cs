#version 450
// Histogram of one brick, one invocation per voxel (work groups of 4 x 4 x 4;
// the grid is rounded up, so voxels past the brick's edge return at once).
// Brick u_listItem, channel c, bin k at (u_listItem * u_channelCount + c) *
// u_resolution + k of binding 4; at u_offset + u_listItem the count of voxels
// whose first channel lies outside the threshold (the pores).
//
// A voxel's displayed value d (0 ... 1) is binned to the nearest of the
// u_resolution levels: bin round(d * (u_resolution - 1)). With neutral
// display uniforms d is the stored value, so 8-bit data land in their own
// value's bin (256 bins) and 16-bit data in theirs (65536 bins).
//
// With HISTOGRAM_DIRECT defined the program only fetches, bins and counts:
// the driver chooses it for a brick when the display mapping of every
// channel is the identity, no value can fall outside the threshold, no mask
// is tested and every voxel of the brick lies inside the region of
// interest, so that it counts exactly what the full program would. A
// uniform switch would not do: llvmpipe runs both sides of a branch on a
// uniform, so the skipped work would still cost its time.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 4) buffer Statistics { uint counts[]; };

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform int u_channelCount;
uniform uint u_offset;
uniform int u_resolution;
uniform int u_listItem;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useMask;
uniform uint u_maskID;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;

#ifdef HISTOGRAM_DIRECT
void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, textureSize(u_voxels, 0)))) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  uint base = uint(u_listItem * u_channelCount) * uint(u_resolution);
  float top = float(u_resolution - 1);
  for (int c = 0; c < u_channelCount && c < 4; ++c) {
    uint bin = uint(clamp(int(v[c] * top + 0.5), 0, u_resolution - 1));
    atomicAdd(counts[base + uint(c * u_resolution) + bin], 1u);
  }
}
#else
vec4 Displayed(vec4 v) {
  vec4 keep = step(u_threshold_low, v) * step(v, u_threshold_high);
  vec4 w = clamp((v - u_window_low) / max(u_window_high - u_window_low, vec4(1e-6)), 0.0, 1.0);
  // pow is exp2(c log2 w): not exact, so contrast 1 takes the value as it is.
  vec4 shaped = vec4(u_contrast.x == 1.0 ? w.x : pow(w.x, u_contrast.x),
                     u_contrast.y == 1.0 ? w.y : pow(w.y, u_contrast.y),
                     u_contrast.z == 1.0 ? w.z : pow(w.z, u_contrast.z),
                     u_contrast.w == 1.0 ? w.w : pow(w.w, u_contrast.w));
  return clamp(keep * shaped * u_intensity, 0.0, 1.0);
}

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
  if (u_useMask != 0 && MaskAt(g) != u_maskID) return;
  vec4 v = texelFetch(u_voxels, g, 0);
  vec4 d = Displayed(v);
  uint base = uint(u_listItem * u_channelCount) * uint(u_resolution);
  float top = float(u_resolution - 1);
  for (int c = 0; c < u_channelCount && c < 4; ++c) {
    uint bin = uint(clamp(int(d[c] * top + 0.5), 0, u_resolution - 1));
    atomicAdd(counts[base + uint(c * u_resolution) + bin], 1u);
  }
  if (v.x < u_threshold_low.x || v.x > u_threshold_high.x) atomicAdd(counts[u_offset + uint(u_listItem)], 1u);
}
#endif
