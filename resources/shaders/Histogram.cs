#version 450
// Histogram of one brick. Brick u_listItem, channel c, bin k at
// (u_listItem * u_channelCount + c) * u_resolution + k of binding 4; at
// u_offset + u_listItem the count of voxels whose first channel lies outside
// the threshold (the pores).
//
// Every invocation loops over the voxels of the brick with the stride of the
// whole grid, so any grid counts each voxel exactly once; the driver
// dispatches one group per z slice of the brick. Fewer, longer-lived groups
// matter on llvmpipe: there a grid of one group per 4 x 4 x 4 voxels costs,
// doing nothing, more than fetching and counting the voxels does.
//
// Where the bins of all channels fit in shared memory (256 bins, up to four
// channels) a group counts into its own copy and adds the copy to the brick's
// counters once at the end: with one global atomic per voxel, every core
// fought over the cache lines of the same few counters, which took most of
// the pass's time. Within the group, each invocation counts a channel into
// 256 bins of its own and adds them to the group's once: llvmpipe runs the
// atomic of each lane on its own, so an atomic per voxel, even in shared
// memory, cost more than fetching the voxel. A group is eight invocations
// (one row of llvmpipe's 256-bit lanes); with 64, whose own bins take 64 KiB,
// the gain was lost. Counting a 512^3 volume took 68 ms instead of 150.
//
// The 65536 bins of the intensity list do not fit; they are counted with
// global atomics, in the same loop. The branch between the two is uniform
// and the loop of the side not taken ends after one masked round, so it
// costs next to nothing. With u_copies > 0 those atomics go to one of
// u_copies copies of the brick's bins at u_scratch (by work group), so that
// the groups running at once mostly write apart; the program compiled with
// HISTOGRAM_GATHER then adds the copies to the brick's counters and zeroes
// them for the next brick.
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
//
// With HISTOGRAM_IMAGE_FORMAT defined as the image format of the brick's
// texture (r16, rgba8, ...) the voxels are read through an image bound at
// unit 3 instead of the sampler: llvmpipe's image loads skip its sampling
// code, and counting a 512^3 16-bit volume took 150 ms instead of 210 (with
// shared-memory atomics per voxel). The value read is the same: the same
// conversion of the stored texel, and the channels the program counts are
// the texture's own, which the sampler's swizzle leaves in place.
#ifdef HISTOGRAM_GATHER
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;
#endif
layout(std430, binding = 4) buffer Statistics { uint counts[]; };

uniform sampler3D u_voxels;
#ifdef HISTOGRAM_IMAGE_FORMAT
layout(HISTOGRAM_IMAGE_FORMAT, binding = 3) uniform readonly image3D u_image;
vec4 VoxelAt(ivec3 g) { return imageLoad(u_image, g); }
ivec3 VoxelsSize() { return imageSize(u_image); }
#else
vec4 VoxelAt(ivec3 g) { return texelFetch(u_voxels, g, 0); }
ivec3 VoxelsSize() { return textureSize(u_voxels, 0); }
#endif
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
uniform uint u_copies;
uniform uint u_scratch;

// Four channels of 256 bins: 4 KiB of the 32 KiB llvmpipe offers.
const uint kSharedBins = 1024u;
shared uint s_bins[kSharedBins];
shared uint s_pores;

int Channels() { return min(u_channelCount, 4); }
uint BrickBase() { return uint(u_listItem * u_channelCount) * uint(u_resolution); }
// An invocation's own bins of one channel.
const uint kOwnBins = 256u;
bool BinsInShared() {
  return uint(u_resolution) <= kOwnBins && uint(Channels() * u_resolution) <= kSharedBins;
}

// Where the global atomics of this group go: the brick's counters, or the
// group's copy of them.
uint GlobalBase() {
  if (u_copies == 0u) return BrickBase();
  uint group = gl_WorkGroupID.x +
               gl_NumWorkGroups.x * (gl_WorkGroupID.y + gl_NumWorkGroups.y * gl_WorkGroupID.z);
  return u_scratch + (group % u_copies) * uint(Channels() * u_resolution);
}

void ClearShared() {
  for (uint i = gl_LocalInvocationIndex; i < kSharedBins; i += gl_WorkGroupSize.x) s_bins[i] = 0u;
  if (gl_LocalInvocationIndex == 0u) s_pores = 0u;
  memoryBarrierShared();
  barrier();
}

// Adds the group's bins (and pores) to the brick's counters; bins no voxel
// of the group fell into are skipped, which spares most of the atomics.
void FlushShared(bool bins) {
  memoryBarrierShared();
  barrier();
  if (bins) {
    uint base = BrickBase();
    uint used = uint(Channels() * u_resolution);
    for (uint i = gl_LocalInvocationIndex; i < used; i += gl_WorkGroupSize.x) {
      uint n = s_bins[i];
      if (n != 0u) atomicAdd(counts[base + i], n);
    }
  }
  if (gl_LocalInvocationIndex == 0u && s_pores != 0u)
    atomicAdd(counts[u_offset + uint(u_listItem)], s_pores);
}

// The bin of displayed value d among the u_resolution levels.
uint BinOf(float d) {
  return uint(clamp(int(d * float(u_resolution - 1) + 0.5), 0, u_resolution - 1));
}

// The brick is counted channel by channel, each channel in a loop of its own
// over the voxels, channel 0 with a constant index: a loop over the channels
// inside the voxel loop, with a dynamic component index, cost llvmpipe about
// 40 % of the pass for single-channel data. The loop over channels 1 ... 3
// ends after one masked round when there is only one.
#ifdef HISTOGRAM_DIRECT
// The bin of channel c of voxel g: every voxel counts.
int CountedBin(int c, ivec3 g, ivec3 size) {
  return int(BinOf(VoxelAt(g)[c]));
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

// Whether voxel g counts at all: its centre inside the region of interest
// and, with a mask, the mask's id there.
bool Counted(ivec3 g, ivec3 size) {
  vec3 t = (vec3(g) + 0.5) / vec3(size);
  vec3 r = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, t), 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return false;
  return u_useMask == 0 || MaskAt(g) == u_maskID;
}

// The bin of channel c of voxel g, or -1 where g does not count. Channel 0
// counts the pores too, in shared memory like the bins.
int CountedBin(int c, ivec3 g, ivec3 size) {
  if (!Counted(g, size)) return -1;
  vec4 v = VoxelAt(g);
  if (c == 0 && (v.x < u_threshold_low.x || v.x > u_threshold_high.x)) atomicAdd(s_pores, 1u);
  return int(BinOf(Displayed(v)[c]));
}

#endif

void CountChannel(int c, ivec3 size, bool inShared) {
  ivec3 first = ivec3(gl_GlobalInvocationID);
  ivec3 stride = ivec3(gl_NumWorkGroups * gl_WorkGroupSize);
  uint offset = uint(c * u_resolution);
  if (inShared) {
    uint own[kOwnBins];
    for (uint k = 0u; k < kOwnBins; ++k) own[k] = 0u;
    for (int z = first.z; z < size.z; z += stride.z)
      for (int y = first.y; y < size.y; y += stride.y)
        for (int x = first.x; x < size.x; x += stride.x) {
          int bin = CountedBin(c, ivec3(x, y, z), size);
          if (bin >= 0) own[bin] += 1u;
        }
    for (uint k = 0u; k < uint(u_resolution); ++k)
      if (own[k] != 0u) atomicAdd(s_bins[offset + k], own[k]);
  } else {
    offset += GlobalBase();
    for (int z = first.z; z < size.z; z += stride.z)
      for (int y = first.y; y < size.y; y += stride.y)
        for (int x = first.x; x < size.x; x += stride.x) {
          int bin = CountedBin(c, ivec3(x, y, z), size);
          if (bin >= 0) atomicAdd(counts[offset + uint(bin)], 1u);
        }
  }
}

#ifdef HISTOGRAM_GATHER
void main() {
  uint used = uint(Channels() * u_resolution);
  uint base = BrickBase();
  uint lanes = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
  for (uint i = gl_GlobalInvocationID.x; i < used; i += lanes) {
    uint sum = 0u;
    for (uint k = 0u; k < u_copies; ++k) {
      uint at = u_scratch + k * used + i;
      sum += counts[at];
      counts[at] = 0u;
    }
    if (sum != 0u) counts[base + i] += sum;
  }
}
#else
void main() {
  ivec3 size = VoxelsSize();
  bool inShared = BinsInShared();
  ClearShared();
  if (Channels() > 0) CountChannel(0, size, inShared);
  for (int c = 1; c < Channels(); ++c) CountChannel(c, size, inShared);
  FlushShared(inShared);
}
#endif
