#version 450 compatibility
// The depth conversion of depthBlit.fs for a multisampled depth texture:
// the first sample of each pixel.
in vec2 v_ndc;
out vec4 o_color;
uniform sampler2DMS u_texture;
uniform vec2 u_offset;
uniform vec2 u_size;
uniform mat4 u_IWV;
uniform mat4 u_IP;

void main() {
  ivec2 texel = ivec2(u_offset + (v_ndc * 0.5 + 0.5) * u_size);
  float depth = texelFetch(u_texture, texel, 0).r;
  // Depth 1: the scene has nothing there. Depth 0 everywhere is what a pass
  // given no depth texture reads: nothing of the scene is known, nothing
  // hides the volume.
  if (depth >= 1.0 || depth <= 0.0) {
    o_color = vec4(1.0e30);
    return;
  }
  vec4 view = u_IP * vec4(v_ndc, depth * 2.0 - 1.0, 1.0);
  view /= view.w;
  vec4 eye = u_IWV * vec4(0.0, 0.0, 0.0, 1.0);
  vec4 point = u_IWV * view;
  o_color = vec4(length(point.xyz / point.w - eye.xyz / eye.w));
}
