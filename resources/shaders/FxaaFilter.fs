#version 450 compatibility
// Fast approximate anti-aliasing: the local edge direction is estimated from
// the luma of the four diagonal neighbours, and the pixel is replaced by an
// average of samples taken along that edge (two close ones, or four when
// their luma stays inside the neighbourhood's range). Flat regions give a
// zero direction and keep their value.
uniform sampler2D u_filterTexture;
uniform vec3 u_inverseFilterTextureSize;
uniform float u_fxaaSpanMax;
uniform float u_fxaaReduceMin;
uniform float u_fxaaReduceMul;
in vec2 v_uv;
out vec4 fragColor;

const vec3 kLuma = vec3(0.299, 0.587, 0.114);

vec3 Sample(vec2 uv) { return texture(u_filterTexture, uv).rgb; }

void main() {
  vec2 texel = u_inverseFilterTextureSize.xy;
  vec4 centre = texture(u_filterTexture, v_uv);
  float lumaNW = dot(Sample(v_uv + vec2(-1.0, -1.0) * texel), kLuma);
  float lumaNE = dot(Sample(v_uv + vec2(1.0, -1.0) * texel), kLuma);
  float lumaSW = dot(Sample(v_uv + vec2(-1.0, 1.0) * texel), kLuma);
  float lumaSE = dot(Sample(v_uv + vec2(1.0, 1.0) * texel), kLuma);
  float lumaM = dot(centre.rgb, kLuma);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

  vec2 direction = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)),
                        (lumaNW + lumaSW) - (lumaNE + lumaSE));
  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.25 * u_fxaaReduceMul,
                     u_fxaaReduceMin);
  float scale = 1.0 / (min(abs(direction.x), abs(direction.y)) + reduce);
  direction = clamp(direction * scale, vec2(-u_fxaaSpanMax), vec2(u_fxaaSpanMax)) * texel;

  vec3 rgbA = 0.5 * (Sample(v_uv + direction * (1.0 / 3.0 - 0.5)) +
                     Sample(v_uv + direction * (2.0 / 3.0 - 0.5)));
  vec3 rgbB = rgbA * 0.5 + 0.25 * (Sample(v_uv - direction * 0.5) +
                                   Sample(v_uv + direction * 0.5));
  float lumaB = dot(rgbB, kLuma);
  fragColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB, centre.a);
}
