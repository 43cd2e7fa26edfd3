#version 450 compatibility
// Sphere surface: normal from the disc coordinate, sun and sky light in view
// space, depth of the surface point.
uniform mat4 u_P;
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_swcAlpha;

in vec2 v_local;
flat in vec3 v_center;
flat in float v_radius;
flat in vec4 v_color;
out vec4 fragColor;

void main() {
  float r2 = dot(v_local, v_local);
  if (r2 >= 1.0) discard;
  vec3 n = vec3(v_local, sqrt(1.0 - r2));
  vec3 sun = normalize(u_sunDirectionWV.xyz);
  vec3 sky = normalize(u_skyDirectionWV.xyz);
  vec3 light = u_skyLuminance * (0.5 + 0.5 * dot(n, sky)) + u_sunLuminance * max(dot(n, sun), 0.0);
  fragColor = vec4(v_color.rgb * light, v_color.a * u_swcAlpha);
  vec4 clip = u_P * vec4(v_center + n * v_radius, 1.0);
  gl_FragDepth = clamp(0.5 * clip.z / clip.w + 0.5, 0.0, 1.0);
}
