#version 450 compatibility
// Flat ribbons lit from both sides: sky light everywhere plus the sun's
// light on the face that turns towards it.
uniform mat4 u_WV;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

in vec3 v_viewPos;
in vec3 v_faceNormal;
in vec4 v_color;

out vec4 fragColor;

void main() {
  vec3 n = length(v_faceNormal) > 0.0 ? normalize(v_faceNormal) : vec3(0.0, 0.0, 1.0);
  vec3 sun = normalize(mat3(u_WV) * u_sunDirection);
  float lit = abs(dot(n, sun));
  vec3 light = u_skyLuminance + u_sunLuminance * lit;
  fragColor = vec4(v_color.rgb * light, v_color.a);
}
