#version 450 compatibility
// Fast approximate anti-aliasing: the local edge direction is estimated from
// the luma of the four diagonal neighbours, and the pixel is replaced by an
// average of samples taken along that edge (two close ones, or four when
// their luma stays inside the neighbourhood's range). Pixels whose
// neighbourhood has too little contrast to hold a visible edge (flat regions
// among them) keep their value without further samples.
uniform sampler2D u_filterTexture;
uniform vec3 u_inverseFilterTextureSize;
uniform float u_fxaaSpanMax;
uniform float u_fxaaReduceMin;
uniform float u_fxaaReduceMul;
in vec2 v_uv;
out vec4 fragColor;

const vec3 kLuma = vec3(0.299, 0.587, 0.114);
// Contrast below which a neighbourhood holds no edge worth smoothing:
// relative to its brightest luma, and at least an absolute floor.
const float kEdgeThreshold = 1.0 / 8.0;
const float kEdgeThresholdMin = 1.0 / 32.0;

// Level 0 named: the texture has no other, and no derivatives are needed.
vec3 Sample(vec2 uv) { return textureLod(u_filterTexture, uv, 0.0).rgb; }

// The neighbours at whole texel steps, read without filtering (the view and
// the filtered texture have the same size, so v_uv is a texel centre).
float LumaAt(ivec2 texel, ivec2 last) {
  return dot(texelFetch(u_filterTexture, clamp(texel, ivec2(0), last), 0).rgb, kLuma);
}

void main() {
  vec2 texelSize = u_inverseFilterTextureSize.xy;
  ivec2 last = textureSize(u_filterTexture, 0) - ivec2(1);
  ivec2 here = clamp(ivec2(v_uv / texelSize), ivec2(0), last);
  vec4 centre = texelFetch(u_filterTexture, here, 0);
  float lumaNW = LumaAt(here + ivec2(-1, -1), last);
  float lumaNE = LumaAt(here + ivec2(1, -1), last);
  float lumaSW = LumaAt(here + ivec2(-1, 1), last);
  float lumaSE = LumaAt(here + ivec2(1, 1), last);
  float lumaM = dot(centre.rgb, kLuma);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
  if (lumaMax - lumaMin < max(kEdgeThresholdMin, lumaMax * kEdgeThreshold)) {
    fragColor = centre;
    return;
  }

  vec2 direction = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)),
                        (lumaNW + lumaSW) - (lumaNE + lumaSE));
  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * u_fxaaReduceMul,
                     u_fxaaReduceMin);
  float scale = 1.0 / (min(abs(direction.x), abs(direction.y)) + reduce);
  direction = clamp(direction * scale, vec2(-u_fxaaSpanMax), vec2(u_fxaaSpanMax)) * texelSize;

  vec3 rgbA = 0.5 * (Sample(v_uv + direction * (1.0 / 3.0 - 0.5)) +
                     Sample(v_uv + direction * (2.0 / 3.0 - 0.5)));
  vec3 rgbB = rgbA * 0.5 + 0.25 * (Sample(v_uv - direction * 0.5) +
                                   Sample(v_uv + direction * 0.5));
  float lumaB = dot(rgbB, kLuma);
  fragColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB, centre.a);
}
