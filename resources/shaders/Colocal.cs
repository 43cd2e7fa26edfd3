#version 450
// Colocalisation counts of one brick (binding 2, three counters per brick at
// 3 u_listItem): voxels shown in both channels u_chn1 and u_chn2, voxels
// shown in u_chn1, voxels shown in u_chn2. A voxel is shown in a channel
// when its displayed value (threshold, window, contrast, brightness) is
// above 0. The driver's two coefficients are the first over the second and
// the first over the third: the share of each channel's voxels that the
// other channel also covers.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 2) buffer Coloc { uint counts[]; };

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform int u_chn1;
uniform int u_chn2;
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

vec4 Displayed(vec4 v) {
  vec4 keep = step(u_threshold_low, v) * step(v, u_threshold_high);
  vec4 w = clamp((v - u_window_low) / max(u_window_high - u_window_low, vec4(1e-6)), 0.0, 1.0);
  return keep * pow(w, u_contrast) * u_intensity;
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
  vec4 d = Displayed(texelFetch(u_voxels, g, 0));
  bool a = d[clamp(u_chn1, 0, 3)] > 0.0;
  bool b = d[clamp(u_chn2, 0, 3)] > 0.0;
  uint slot = uint(u_listItem) * 3u;
  if (a && b) atomicAdd(counts[slot], 1u);
  if (a) atomicAdd(counts[slot + 1u], 1u);
  if (b) atomicAdd(counts[slot + 2u], 1u);
}
