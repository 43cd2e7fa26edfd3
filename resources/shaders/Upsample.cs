#version 450
// Rebuilds an outdated mask block (image unit 1) from an up-to-date
// ancestor (image unit 0): the target covers u_bbMin..u_bbMax of the
// ancestor's block in its unit cube, and each target voxel takes the
// ancestor voxel under its centre (nearest, so ids are never blended).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16ui, binding = 0) readonly uniform uimage3D u_source;
layout(r16ui, binding = 1) writeonly uniform uimage3D u_target;

uniform vec3 u_bbMin;
uniform vec3 u_bbMax;

void main() {
  ivec3 size = imageSize(u_target);
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(g, size))) return;
  ivec3 sourceSize = imageSize(u_source);
  vec3 t = mix(u_bbMin, u_bbMax, (vec3(g) + 0.5) / vec3(size));
  ivec3 s = clamp(ivec3(floor(t * vec3(sourceSize))), ivec3(0), sourceSize - 1);
  imageStore(u_target, g, imageLoad(u_source, s));
}
