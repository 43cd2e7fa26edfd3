#version 450 compatibility
// Made by scripts/make-dvr-variants.py from src/Volume.glsl; edit that file instead.
#define COLORMAP_RENDER
// Ray-marching of one brick. The variant files beside this folder are made
// from this text by scripts/make-dvr-variants.py: each starts with the
// version line and the defines of its options, then this body.
//
// Brick space: the brick is centred at the origin with half extent u_map;
// u_IWVP takes clip coordinates back into it. Voxels are sampled from unit 0
// at brick position / (2 u_map) + 0.5.
//
// Colours are premultiplied: Colour() gives the value's colour already
// scaled by the value.
//
// Bricks are drawn front to back without blending: each brick reads what
// the nearer bricks left in the colour target (u_texture, the pixel being
// written; the renderer puts a texture barrier between bricks) and writes
// the combination: the maximum for maximum projection, the front-to-back
// composite for emission and absorption, and for the mean the mean along
// the whole ray: the nearer bricks' mean and this brick's samples, each
// weighed by the length of ray it holds. That length (times the samples'
// opacity) adds up in the second target, u_meanWeights; a brick's own mean
// laid over the nearer ones' would brighten every ray that crosses more
// bricks, and draw their faces as lines.
//
// Options: MAXPROJECTION (maximum along the ray), EMISSION and
// IMPROVED_EMISSION_MODEL (front-to-back emission and absorption; with either
// the result is not premultiplied, as the composite then blends with source
// alpha), neither (mean along the ray), COLORRGB (up to four channels through
// the colour matrix), ZMAP (colour by depth through the colour map), ROI
// (only inside the region of interest), CUT_PLANE (the channels a cut plane
// names are hidden in front of it, n.p + w < 0; its other channels stay).
// Every variant stops a ray where the scene is nearer (u_depth holds the
// scene's distance from the eye in brick space), so a model standing in
// front of the volume hides it. Renders: EMISSION_RENDER (always emission, premultiplied
// unless an emission option is on), COLORMAP_RENDER (values through the
// colour map).

in vec2 v_ndc;
layout(location = 0) out vec4 o_color;
layout(location = 1) out float o_meanWeight;

uniform sampler3D u_voxels;
uniform sampler2D u_colormap;
uniform sampler2D u_texture;
uniform sampler2D u_meanWeights;
uniform mat4 u_IWVP;
uniform vec3 u_map;
uniform mat4 u_colorMatrix;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
#ifdef ZMAP
uniform mat4 u_W;
uniform mat4 u_View;
uniform vec2 u_zRange;
#endif
#ifdef ROI
uniform mat4 u_roiITransform;
#endif
#ifdef CUT_PLANE
uniform int u_planeSize;
uniform vec4 u_planeList[10];
// 4 bits per plane, plane i at bit 4 (i mod 8) of word i / 8: the channels
// it cuts.
uniform uint u_planeChannels[2];
#endif
uniform sampler2D u_depth;
uniform mat4 u_cameraTransform;

// Slider values (effective values, uploaded by the render scheme).
uniform float u_intensity;
uniform float u_contrast;
uniform vec2 u_threshold;
uniform vec2 u_select;
#ifdef COLORRGB
uniform vec3 u_intensity_rgb;
uniform float u_intensity_alpha;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;
#endif
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL) || defined(EMISSION_RENDER)
#define EMISSIVE
uniform float u_opacity;
#endif

#ifdef COLORRGB
vec4 Shade(vec4 x) {
  vec4 high = min(vec4(u_threshold.y), u_channelThresholdsHigh);
  vec4 low = min(high, max(vec4(u_threshold.x), u_channelThresholdsLow));
  vec4 keep = step(low, x) * step(x, high);
  vec4 windowHigh = min(vec4(u_select.y), u_channelWindowsHigh);
  vec4 windowLow = min(windowHigh, max(vec4(u_select.x), u_channelWindowsLow));
  vec4 w = clamp((x - windowLow) / max(windowHigh - windowLow, vec4(1e-6)), 0.0, 1.0);
  return keep * pow(w, vec4(u_contrast) * u_channelContrasts) * u_intensity *
         vec4(u_intensity_rgb, u_intensity_alpha);
}
vec4 Sample(vec3 t) { return Shade(texture(u_voxels, t)); }
float Strength(vec4 s) { return max(max(s.r, s.g), max(s.b, s.a)); }
vec3 Colour(vec4 s) { return (u_colorMatrix * s).rgb; }
#else
vec4 Sample(vec3 t) {
  float x = texture(u_voxels, t).r;
  float keep = step(u_threshold.x, x) * step(x, u_threshold.y);
  float w = clamp((x - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
  return vec4(keep * pow(w, u_contrast) * u_intensity);
}
float Strength(vec4 s) { return s.r; }
#ifdef COLORMAP_RENDER
vec3 Colour(vec4 s) {
  return texture(u_colormap, vec2(0.5, 1.0 - clamp(s.r, 0.0, 1.0))).rgb * s.r;
}
#ifndef ZMAP
// The colour map's alpha is the opacity of the value (a transfer function's
// curve; 1 in every shipped map): it weighs the sample along the ray, so a
// sample of opacity 0 takes no part in it and a ray of such samples only
// shows nothing.
#define VALUE_OPACITY
float Opacity(vec4 s) { return texture(u_colormap, vec2(0.5, 1.0 - clamp(s.r, 0.0, 1.0))).a; }
#endif
#else
vec3 Colour(vec4 s) { return (u_colorMatrix * s).rgb; }
#endif
#endif

#ifndef VALUE_OPACITY
float Opacity(vec4 s) { return 1.0; }
#endif

// 1 for each channel that shows at p, 0 for one a cut plane hides there.
vec4 ChannelsShown(vec3 p) {
  vec4 shown = vec4(1.0);
#ifdef CUT_PLANE
  for (int i = 0; i < u_planeSize && i < 10; ++i) {
    if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0) {
      uint bits = (u_planeChannels[i / 8] >> uint(4 * (i % 8))) & 0xFu;
      shown *= vec4((bits & 1u) == 0u ? 1.0 : 0.0, (bits & 2u) == 0u ? 1.0 : 0.0,
                    (bits & 4u) == 0u ? 1.0 : 0.0, (bits & 8u) == 0u ? 1.0 : 0.0);
    }
  }
#ifndef COLORRGB
  // One channel: its value stands in every component.
  shown = vec4(shown.x);
#endif
#endif
  return shown;
}

bool Visible(vec3 p, vec3 t) {
#ifdef ROI
  vec3 r = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, t), 1.0)).xyz;
  if (any(lessThan(r, vec3(0.0))) || any(greaterThan(r, vec3(1.0)))) return false;
#endif
  return true;
}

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

  vec3 size = vec3(textureSize(u_voxels, 0));
  vec3 voxel = 2.0 * u_map / max(size, vec3(1.0));
  float stepLength = min(voxel.x, min(voxel.y, voxel.z)) * 0.5;
  float span = (leave - enter) * length(direction);
  int count = clamp(int(ceil(span / stepLength)), 1, 2048);
  vec3 stride = direction * (leave - enter) / float(count);
  vec3 p = origin + direction * enter + 0.5 * stride;
  // The scene's distance from the eye at this pixel: samples beyond it lie
  // behind the scene's geometry.
  float sceneDistance = texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r;
  vec3 eye = u_cameraTransform[3].xyz / u_cameraTransform[3].w;

  vec4 previous = texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
  // Only the mean reads the weights; the other results leave them at 0.
  o_meanWeight = 0.0;
  vec4 best = vec4(0.0);
  float bestStrength = 0.0;
  float bestOpacity = 0.0;
  vec4 sum = vec4(0.0);
  float opacitySum = 0.0;
  vec4 accumulated = vec4(0.0);
#ifdef EMISSIVE
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
  // The target holds the nearer bricks' colour divided by their opacity.
  accumulated = vec4(previous.rgb * previous.a, previous.a);
#else
  accumulated = previous;
#endif
  if (accumulated.a > 0.995) discard;
#endif
#ifdef ZMAP
  vec3 bestPoint = p;
#endif
  for (int i = 0; i < count; ++i, p += stride) {
    if (distance(p, eye) > sceneDistance) break;
    vec3 t = p / (2.0 * u_map) + 0.5;
    if (!Visible(p, t)) continue;
    vec4 shown = ChannelsShown(p);
    if (shown == vec4(0.0)) continue;
    vec4 s = Sample(t) * shown;
    float opacity = Opacity(s);
#ifdef EMISSIVE
    float strength = Strength(s) * opacity;
    // Optical depth grows with the value and the absorption slider, per
    // voxel length travelled.
    float alpha = 1.0 - exp(-strength * u_opacity * length(stride) / stepLength * 0.05);
#ifdef IMPROVED_EMISSION_MODEL
    // Colour independent of the value: the opacity alone carries it.
    vec3 emitted = Colour(s) / max(Strength(s), 1e-6);
#else
    vec3 emitted = Colour(s);
#endif
    accumulated.rgb += (1.0 - accumulated.a) * alpha * emitted;
    accumulated.a += (1.0 - accumulated.a) * alpha;
    if (accumulated.a > 0.995) break;
#else
    if (Strength(s) * opacity > bestStrength) {
      best = s;
      bestStrength = Strength(s) * opacity;
      bestOpacity = opacity;
#ifdef ZMAP
      bestPoint = p;
#endif
    }
    // The mean weighs each sample by its opacity.
    sum += s * opacity;
    opacitySum += opacity;
#endif
  }

#ifdef EMISSIVE
  vec4 result = accumulated;
#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
  if (result.a > 0.0) result.rgb /= result.a;
#endif
#else
#ifdef MAXPROJECTION
  vec4 value = best;
  float coverage = bestOpacity;
#else
  vec4 value = opacitySum > 0.0 ? sum / opacitySum : vec4(0.0);
  float coverage = 1.0;
  float nearer = texelFetch(u_meanWeights, ivec2(gl_FragCoord.xy), 0).r;
  float here = opacitySum * length(stride);
#endif
  float strength = clamp(Strength(value) * coverage, 0.0, 1.0);
#ifdef ZMAP
  float z = (u_View * u_W * vec4(bestPoint, 1.0)).z;
  float depth = clamp((z - u_zRange.x) / max(u_zRange.y - u_zRange.x, 1e-6), 0.0, 1.0);
  vec3 colour = texture(u_colormap, vec2(0.5, 1.0 - depth)).rgb * strength;
#else
  vec3 colour = Colour(value) * coverage;
#endif
  vec4 result = vec4(colour, strength);
#ifdef MAXPROJECTION
  result = max(result, previous);
#else
  if (nearer + here > 0.0) result = (previous * nearer + result * here) / (nearer + here);
  else result = previous;
  o_meanWeight = nearer + here;
#endif
#endif
  o_color = result;
}
