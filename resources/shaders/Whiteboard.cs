#version 450
// The tablet's board: one invocation per texel of the image on unit 0 (an
// RGBA8 texture read as unsigned integers). u_clear = 1 makes every texel
// the empty colour, white; otherwise every texel whose centre lies within
// u_radius of the segment u_lineSegmentPoint1 - u_lineSegmentPoint2 (texel
// column and row) takes u_color (0..255 per channel). Invocation (i, j)
// handles texel u_origin + (i, j): a segment is dispatched over the box it
// can reach only. Invocations outside the image, which the rounded-up
// dispatch produces, do nothing.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 1) in;
layout(rgba8ui, binding = 0) uniform uimage2D u_board;

uniform ivec2 u_lineSegmentPoint1;
uniform ivec2 u_lineSegmentPoint2;
uniform float u_radius;
uniform ivec4 u_color;
uniform int u_clear;
uniform ivec2 u_origin;

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy) + u_origin;
  if (any(greaterThanEqual(texel, imageSize(u_board)))) return;
  if (u_clear == 1) {
    imageStore(u_board, texel, uvec4(255u));
    return;
  }
  vec2 a = vec2(u_lineSegmentPoint1);
  vec2 b = vec2(u_lineSegmentPoint2);
  vec2 p = vec2(texel);
  vec2 ab = b - a;
  float len2 = dot(ab, ab);
  float t = len2 > 0.0 ? clamp(dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  if (distance(p, a + t * ab) <= u_radius) imageStore(u_board, texel, uvec4(clamp(u_color, 0, 255)));
}
