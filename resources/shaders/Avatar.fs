#version 450 compatibility
// Avatars: the base colour (a texture, or the 1x1 texture of the material's
// colour) lit from the eye, with the normal texture bending the normal.
in vec3 v_worldPos;
in vec3 v_normal;
in vec2 v_uv;

uniform vec3 u_eyePosition;
uniform sampler2D u_texture;
uniform sampler2D u_normalTexture;
uniform int u_useNormalTexture;

out vec4 fragColor;

void main() {
  vec4 base = texture(u_texture, v_uv);
  vec3 n = normalize(v_normal);
  if (u_useNormalTexture == 1) {
    vec3 bend = texture(u_normalTexture, v_uv).xyz * 2.0 - 1.0;
    n = normalize(n + 0.25 * vec3(bend.xy, 0.0));
  }
  vec3 toEye = normalize(u_eyePosition - v_worldPos);
  float light = 0.35 + 0.65 * abs(dot(n, toEye));
  fragColor = vec4(base.rgb * light, base.a);
}
