#version 450 compatibility
// The diffuse texture (unit 0) times the light map (unit 1, second texture
// coordinates) times the colour, lit.
in vec3 v_normal;
in vec2 v_uv;
in vec2 v_uv2;
in vec4 v_color;
uniform sampler2D u_texture;
uniform sampler2D u_lightmap;
out vec4 fragColor;
// Sky light plus sun light on the surface; meshes without normals and
// fully lit proxies are not shaded.
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_fullyLit;

vec3 Light(vec3 normal) {
  if (u_fullyLit > 0.5 || dot(normal, normal) < 1e-12) return vec3(1.0);
  float sun = max(dot(normalize(normal), normalize(u_sunDirection)), 0.0);
  return u_skyLuminance + u_sunLuminance * sun;
}

void main() {
  vec4 diffuse = texture(u_texture, v_uv) * v_color;
  vec3 baked = texture(u_lightmap, v_uv2).rgb;
  fragColor = vec4(diffuse.rgb * baked * Light(v_normal), diffuse.a);
}
