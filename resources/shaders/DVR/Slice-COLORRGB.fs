#version 450 compatibility
// Made by scripts/make-dvr-variants.py from src/Slice.glsl; edit that file instead.
#define COLORRGB
// Slices and orthogonal patches: a thin slab of the brick (the slab is the
// view volume the slice pass sets up) marched to its maximum. The driver
// sets the display uniforms from the current render itself; the colour map
// colours the slab by depth while u_useZMap is set. Made into the variant
// files by scripts/make-dvr-variants.py, as the volume renders are.

in vec2 v_ndc;
out vec4 o_color;

uniform sampler3D u_voxels;
uniform sampler2D u_colormap;
uniform sampler2D u_texture;
uniform mat4 u_IWVP;
uniform vec3 u_map;
uniform mat4 u_colorMatrix;
uniform uint u_useZMap;
uniform float u_intensity;
uniform float u_contrast;
uniform vec2 u_threshold;
uniform vec2 u_select;
#ifdef COLORRGB
uniform vec4 u_intensity_rgba;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;

vec4 Shade(vec4 x) {
  vec4 high = min(vec4(u_threshold.y), u_channelThresholdsHigh);
  vec4 low = min(high, max(vec4(u_threshold.x), u_channelThresholdsLow));
  vec4 keep = step(low, x) * step(x, high);
  vec4 windowHigh = min(vec4(u_select.y), u_channelWindowsHigh);
  vec4 windowLow = min(windowHigh, max(vec4(u_select.x), u_channelWindowsLow));
  vec4 w = clamp((x - windowLow) / max(windowHigh - windowLow, vec4(1e-6)), 0.0, 1.0);
  return keep * pow(w, vec4(u_contrast) * u_channelContrasts) * u_intensity * u_intensity_rgba;
}
#else
vec4 Shade(vec4 x) {
  float keep = step(u_threshold.x, x.r) * step(x.r, u_threshold.y);
  float w = clamp((x.r - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
  return vec4(keep * pow(w, u_contrast) * u_intensity);
}
#endif

void main() {
  vec4 nearPoint = u_IWVP * vec4(v_ndc, -1.0, 1.0);
  vec4 farPoint = u_IWVP * vec4(v_ndc, 1.0, 1.0);
  vec3 origin = nearPoint.xyz / nearPoint.w;
  vec3 direction = farPoint.xyz / farPoint.w - origin;
  vec3 inverse = 1.0 / direction;
  vec3 a = (-u_map - origin) * inverse;
  vec3 b = (u_map - origin) * inverse;
  float enter = max(max(min(a.x, b.x), min(a.y, b.y)), max(min(a.z, b.z), 0.0));
  float leave = min(min(max(a.x, b.x), max(a.y, b.y)), min(max(a.z, b.z), 1.0));
  if (leave <= enter) discard;

  const int count = 16;
  vec3 stride = direction * (leave - enter) / float(count);
  vec3 p = origin + direction * enter + 0.5 * stride;
  vec4 best = vec4(0.0);
  float bestDepth = 0.0;
  for (int i = 0; i < count; ++i, p += stride) {
    vec4 s = Shade(texture(u_voxels, p / (2.0 * u_map) + 0.5));
    float strength = max(max(s.r, s.g), max(s.b, s.a));
    if (strength > max(max(best.r, best.g), max(best.b, best.a))) {
      best = s;
      bestDepth = enter + (leave - enter) * (float(i) + 0.5) / float(count);
    }
  }
  float strength = clamp(max(max(best.r, best.g), max(best.b, best.a)), 0.0, 1.0);
  vec3 colour = u_useZMap != 0u
                    ? texture(u_colormap, vec2(0.5, 1.0 - bestDepth)).rgb * strength
                    : (u_colorMatrix * best).rgb;
  // Neighbouring bricks of the slab: the strongest value wins.
  vec4 previous = texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
  o_color = strength >= previous.a ? vec4(colour, strength) : previous;
}
