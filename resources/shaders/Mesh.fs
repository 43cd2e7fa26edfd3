#version 450 compatibility
// Sun and sky lighting of a surface mesh, its colour (per vertex or the
// mesh's own), its material texture (one layer per material), and the cut
// planes: a fragment on the negative side of an active plane is dropped.
in vec3 v_worldPos;
in vec3 v_setPos;
in vec3 v_normal;
in vec3 v_color;
in vec2 v_uv;
flat in float v_layer;
// The mesh's colour and opacity, and its flags: per-vertex colours,
// textured, material layers.
flat in vec4 v_meshColor;
flat in vec3 v_meshFlags;
uniform float u_texLuminanceOff;
uniform float u_specularOff;
uniform sampler3D u_texture;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_rimlight;
uniform vec3 u_eyePosition;
uniform vec4 u_planeDirections[10];
uniform vec4 u_planePoints[10];
uniform int u_planeCount;
uniform float u_cutOffset;
out vec4 fragColor;

void main() {
  for (int i = 0; i < u_planeCount && i < 10; ++i) {
    if (dot(v_setPos - u_planePoints[i].xyz, u_planeDirections[i].xyz) < -u_cutOffset) discard;
  }
  float hasColor = v_meshFlags.x;
  float hasTexture = v_meshFlags.y;
  float mtlCount = v_meshFlags.z;
  vec3 n = normalize(v_normal);
  vec3 toEye = normalize(u_eyePosition - v_worldPos);
  // Both faces are lit alike: meshes may be open or wound either way.
  if (dot(n, toEye) < 0.0) n = -n;
  vec3 base = hasColor > 0.5 ? v_color : v_meshColor.rgb;
  if (hasTexture > 0.5 && mtlCount > 0.0) {
    float layer = (clamp(v_layer, 0.0, mtlCount - 1.0) + 0.5) / mtlCount;
    vec3 texel = texture(u_texture, vec3(v_uv, layer)).rgb;
    base = hasColor > 0.5 ? base * texel : texel;
    if (u_texLuminanceOff > 0.5) {
      fragColor = vec4(base, v_meshColor.a);
      return;
    }
  }
  float sun = max(dot(n, normalize(u_sunDirection)), 0.0);
  vec3 light = u_skyLuminance + u_sunLuminance * sun;
  vec3 colour = base * light;
  if (u_specularOff < 0.5) {
    vec3 h = normalize(normalize(u_sunDirection) + toEye);
    colour += u_sunLuminance * pow(max(dot(n, h), 0.0), 32.0) * 0.5;
  }
  colour += u_rimlight * pow(1.0 - max(dot(n, toEye), 0.0), 3.0);
  fragColor = vec4(colour, v_meshColor.a);
}
