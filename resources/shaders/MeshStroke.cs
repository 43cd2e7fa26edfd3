#version 450
// Stroke pass of a surface mesh: hides or shows the vertices that a stroke
// sphere (u_stroke: centre xyz in mesh coordinates, radius w) reaches, in the
// mesh's own vertex buffer, and keeps the number of hidden vertices in the
// atomic counter (which starts from the mesh's count).
//
// A hidden vertex carries bit 7 of its layer byte (the fourth byte of slot 3,
// so bit 31 of the slot read as a uint); material layers are 0 to 127.
// - u_hide 1: vertices inside the sphere become hidden (with u_partition,
//   those outside it, so that the stroke keeps a part of the mesh).
// - u_hide 0: vertices inside the sphere (outside with u_partition) are shown
//   again.
// - u_reset 1: every hidden vertex is shown again.
// Each change moves the counter by one, so it always equals the number of
// marked vertices.
layout(local_size_x = 64) in;
layout(binding = 2) uniform atomic_uint u_hiddenCount;
layout(std430, binding = 3) buffer Vertices { uint v[]; };

uniform int u_vertexCount;
uniform int u_stride;
uniform int u_hide;
uniform vec4 u_stroke;
uniform int u_reset;
uniform int u_partition;

const uint kHidden = 0x80000000u;

void main() {
  uvec3 g = gl_WorkGroupID;
  uvec3 n = gl_NumWorkGroups;
  uint group = g.x + n.x * (g.y + n.y * g.z);
  uint index = group * 64u + gl_LocalInvocationIndex;
  if (index >= uint(u_vertexCount)) return;
  uint base = index * uint(u_stride);
  uint slot = v[base + 3u];
  bool hidden = (slot & kHidden) != 0u;
  if (u_reset == 1) {
    if (hidden) {
      v[base + 3u] = slot & ~kHidden;
      atomicCounterDecrement(u_hiddenCount);
    }
    return;
  }
  vec3 p = vec3(uintBitsToFloat(v[base]), uintBitsToFloat(v[base + 1u]),
                uintBitsToFloat(v[base + 2u]));
  vec3 d = p - u_stroke.xyz;
  float r = abs(u_stroke.w);
  bool reached = dot(d, d) <= r * r;
  if (u_partition == 1) reached = !reached;
  if (!reached) return;
  if (u_hide == 1 && !hidden) {
    v[base + 3u] = slot | kHidden;
    atomicCounterIncrement(u_hiddenCount);
  } else if (u_hide == 0 && hidden) {
    v[base + 3u] = slot & ~kHidden;
    atomicCounterDecrement(u_hiddenCount);
  }
}
