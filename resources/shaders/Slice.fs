#version 450 compatibility
// Data slices: a texture of voxel data on a plane (v_uv from the plane's
// geometry stage), coloured like the current render: u_mapMode 1 through the
// colour map, 2 by depth (the colour map along the plane), else through the
// colour matrix; u_rgbaMode 1 scales the channels by u_intensity_rgba;
// u_gradMode 1 shows the local gradient.
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
uniform sampler2D u_texture;
uniform sampler2D u_colormap;
uniform int u_mapMode;
uniform int u_gradMode;
uniform int u_rgbaMode;
uniform mat4 u_colorMatrix;
uniform vec4 u_intensity_rgba;
uniform float u_intensity;

void main() {
  vec4 s = texture(u_texture, v_uv);
  if (u_gradMode == 1) {
    vec2 texel = 1.0 / vec2(textureSize(u_texture, 0));
    float gx = texture(u_texture, v_uv + vec2(texel.x, 0.0)).r -
               texture(u_texture, v_uv - vec2(texel.x, 0.0)).r;
    float gy = texture(u_texture, v_uv + vec2(0.0, texel.y)).r -
               texture(u_texture, v_uv - vec2(0.0, texel.y)).r;
    s = vec4(length(vec2(gx, gy)));
  }
  vec3 colour;
  if (u_mapMode == 1) {
    colour = texture(u_colormap, vec2(0.5, 1.0 - clamp(s.r, 0.0, 1.0))).rgb;
  } else if (u_mapMode == 2) {
    colour = texture(u_colormap, vec2(0.5, 1.0 - v_uv.y)).rgb * s.r;
  } else if (u_rgbaMode == 1) {
    colour = (u_colorMatrix * (s * u_intensity_rgba)).rgb;
  } else {
    colour = (u_colorMatrix * s).rgb;
  }
  o_color = vec4(colour, v_color.a);
}
