#version 450
// Edit (brush) pass of a surface mesh: labels the vertices that a stroke
// sphere reaches (u_stroke: centre xyz in mesh coordinates, signed radius w)
// in the mesh's own vertex buffer, and keeps in the atomic counter, which
// starts from the mesh's count, the number of labelled vertices.
//
// Labels are the top four bits of a vertex's fourth value (slot 3, the
// packed normal, read as a uint): bit 31 marks the vertex erased (hidden),
// bits 28 to 30 hold its partition number 0 to 7. The layer byte keeps its
// low four bits, so material layers are 0 to 15.
// - u_hide 1 (positive radius): vertices inside the sphere are erased.
// - u_hide 0 (radius 0 or below): vertices inside the sphere take partition
//   u_partition (erased ones stay erased).
// - u_reset 1: every label is cleared.
// A vertex counts while it carries any label bit, so the counter moves by
// one whenever a vertex gains or loses its last label.
layout(local_size_x = 64) in;
layout(binding = 2) uniform atomic_uint u_changedCount;
layout(std430, binding = 3) buffer Vertices { uint v[]; };

uniform int u_vertexCount;
uniform int u_stride;
uniform int u_hide;
uniform vec4 u_stroke;
uniform int u_reset;
uniform int u_partition;

const uint kErased = 0x80000000u;
const uint kPartitionShift = 28u;
const uint kLabels = 0xF0000000u;

void main() {
  uvec3 g = gl_WorkGroupID;
  uvec3 n = gl_NumWorkGroups;
  uint group = g.x + n.x * (g.y + n.y * g.z);
  uint index = group * 64u + gl_LocalInvocationIndex;
  if (index >= uint(u_vertexCount)) return;
  uint base = index * uint(u_stride);
  uint word = v[base + 3u];
  uint updated = word;
  if (u_reset == 1) {
    updated = word & ~kLabels;
  } else {
    vec3 p = vec3(uintBitsToFloat(v[base]), uintBitsToFloat(v[base + 1u]),
                  uintBitsToFloat(v[base + 2u]));
    vec3 d = p - u_stroke.xyz;
    float r = abs(u_stroke.w);
    if (dot(d, d) > r * r) return;
    if (u_hide == 1) {
      updated = word | kErased;
    } else {
      uint number = uint(clamp(u_partition, 0, 7));
      updated = (word & ~(7u << kPartitionShift)) | (number << kPartitionShift);
    }
  }
  if (updated == word) return;
  v[base + 3u] = updated;
  bool before = (word & kLabels) != 0u;
  bool after = (updated & kLabels) != 0u;
  if (after && !before) atomicCounterIncrement(u_changedCount);
  if (before && !after) atomicCounterDecrement(u_changedCount);
}
