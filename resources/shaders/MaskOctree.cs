#version 450
// Mask editing over one mask block (image unit 0, 16-bit ids), one thread
// per voxel in 4 x 4 x 4 groups. Positions are normalised to the volume box:
// the block covers u_bbMin..u_bbMax.
// - u_idPair non-zero: an id operation, voxels of id u_idPair.y become
//   u_idPair.x (merge).
// - u_clear 1: voxels of id u_maskID become 0 (removal).
// - otherwise the brush: inside the brush (a sphere of u_radius around
//   u_position, axes scaled by u_scale, or a cube when the brush type in
//   u_iCubeRotation[3][3] is 1) voxels become u_maskID, or 0 when erasing.
//   With u_probe 1 nothing is written: each id under the brush is counted.
// Everything stays inside the region of interest u_roibbMin..u_roibbMax.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) uniform uimage3D u_mask;
layout(std430, binding = 5) buffer Counters { uint counts[]; };

uniform uint u_sampleMode;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_clear;
uniform uint u_maskID;
uniform mat4 u_iCubeRotation;
uniform float u_flatStrokeScale;
uniform int u_probe;
uniform uvec2 u_idPair;
uniform int u_planeSize;
uniform vec4 u_planeList[10];

void main() {
  ivec3 size = imageSize(u_mask);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size))) return;
  uint value = imageLoad(u_mask, g).r;
  vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(size));
  if (any(lessThan(t, u_roibbMin)) || any(greaterThan(t, u_roibbMax))) return;
  if (u_idPair != uvec2(0u)) {
    if (value == u_idPair.y) imageStore(u_mask, g, uvec4(u_idPair.x));
    return;
  }
  if (u_clear == 1) {
    if (value == u_maskID) imageStore(u_mask, g, uvec4(0u));
    return;
  }
  vec3 d = (t - u_position);
  if (u_scale.x > 0.0) d /= max(u_scale, vec3(1e-12));
  d = (u_iCubeRotation * vec4(d, 0.0)).xyz;
  if (u_flatStrokeScale > 0.0) d.z /= u_flatStrokeScale;
  bool cube = u_iCubeRotation[3][3] == 1.0;
  bool inside = cube ? all(lessThanEqual(abs(d), vec3(u_radius))) : length(d) <= u_radius;
  if (!inside) return;
  for (int i = 0; i < u_planeSize && i < 10; ++i)
    if (dot(u_planeList[i].xyz, t) + u_planeList[i].w > 0.0) return;
  if (u_probe == 1) {
    atomicAdd(counts[value & 0xFFFFu], 1u);
    return;
  }
  imageStore(u_mask, g, uvec4(u_erase == 1 ? 0u : u_maskID));
}
