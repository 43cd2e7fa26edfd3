#version 450
// Marks the voxels of counting points in a region-of-interest mask: one
// invocation per point, over the dispatch shape the host chose for
// u_pointCount points (at most 512 per axis, x fastest). Each point is
// mapped by u_iTransform into mask voxel coordinates and the voxel under it
// is set to the mask's full value; a point outside the mask writes nothing.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r16, binding = 2) writeonly uniform image3D u_mask;
// Tightly packed x, y, z triples: a vec3 array would be padded to 16 bytes.
layout(std430, binding = 3) readonly buffer Points { float u_positions[]; };

uniform int u_pointCount;
uniform mat4 u_iTransform;

uvec3 DispatchShape(uint n) {
  if (n <= 512u) return uvec3(n, 1u, 1u);
  uint m = (n + 511u) / 512u;
  if (m <= 512u) return uvec3(512u, m, 1u);
  return uvec3(512u, 512u, (m + 511u) / 512u);
}

void main() {
  uint n = uint(max(u_pointCount, 0));
  uvec3 d = DispatchShape(n);
  uvec3 g = gl_GlobalInvocationID;
  if (any(greaterThanEqual(g, d))) return;
  uint i = g.x + d.x * (g.y + d.y * g.z);
  if (i >= n) return;
  vec3 p = vec3(u_positions[3u * i], u_positions[3u * i + 1u], u_positions[3u * i + 2u]);
  vec4 v = u_iTransform * vec4(p, 1.0);
  ivec3 size = imageSize(u_mask);
  if (any(lessThan(v.xyz, vec3(0.0))) || any(greaterThan(v.xyz, vec3(size)))) return;
  // A point just inside the upper face may round onto it.
  ivec3 voxel = min(ivec3(floor(v.xyz)), size - 1);
  imageStore(u_mask, voxel, vec4(1.0));
}
