#version 450 compatibility
// Tube surface: the normal turns from the viewer towards the band's edges;
// sun and sky light in view space.
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_swcAlpha;

in float v_across;
in vec4 v_color;
out vec4 fragColor;

void main() {
  float t = clamp(v_across, -1.0, 1.0);
  vec3 n = vec3(t, 0.0, sqrt(1.0 - t * t));
  vec3 sun = normalize(u_sunDirectionWV.xyz);
  vec3 sky = normalize(u_skyDirectionWV.xyz);
  vec3 light = u_skyLuminance * (0.5 + 0.5 * dot(n, sky)) + u_sunLuminance * max(dot(n, sun), 0.0);
  fragColor = vec4(v_color.rgb * light, v_color.a * u_swcAlpha);
}
