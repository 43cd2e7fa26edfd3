#version 450 compatibility
// One segment of a stroke (a line with adjacency: before, from, to, after)
// becomes a flat ribbon of the vertex width, smoothed into u_smoothing
// pieces along the Catmull-Rom curve through the four points (fewer where
// the segment is short on screen). The ribbon
// lies across the brush normal (u_brushMode 2: it faces the viewer
// instead); the first and the last segment (primitive 0 and u_lastPoint)
// taper to a point at the stroke's ends.
layout(lines_adjacency) in;
layout(triangle_strip, max_vertices = 34) out;
uniform mat4 u_P;
uniform int u_brushMode;
uniform int u_smoothing;
uniform int u_lastPoint;

in BrushData {
  vec3 viewPos;
  vec3 normal;
  float width;
  vec4 color;
} gs_in[];

out vec3 v_viewPos;
out vec3 v_faceNormal;
out vec4 v_color;

vec3 CatmullRom(vec3 p0, vec3 p1, vec3 p2, vec3 p3, float t) {
  float t2 = t * t;
  float t3 = t2 * t;
  return 0.5 * ((2.0 * p1) + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t3);
}

vec3 Across(vec3 tangent, vec3 normal, vec3 position) {
  vec3 side = u_brushMode == 2 ? cross(tangent, position) : cross(normal, tangent);
  float len = length(side);
  if (len < 1e-8) {
    // A normal along the stroke (or none): the ribbon faces the viewer.
    side = cross(tangent, position);
    len = length(side);
  }
  return len < 1e-8 ? vec3(1.0, 0.0, 0.0) : side / len;
}

void main() {
  vec3 p0 = gs_in[0].viewPos;
  vec3 p1 = gs_in[1].viewPos;
  vec3 p2 = gs_in[2].viewPos;
  vec3 p3 = gs_in[3].viewPos;
  // Up to u_smoothing pieces, about one per 1/64 of the view's half-height:
  // a segment that covers a few pixels is drawn straight.
  vec4 c1 = u_P * vec4(p1, 1.0);
  vec4 c2 = u_P * vec4(p2, 1.0);
  float extent = (c1.w > 0.0 && c2.w > 0.0) ? length(c1.xy / c1.w - c2.xy / c2.w) : 1.0;
  int pieces = clamp(int(ceil(extent * 64.0)), 1, clamp(u_smoothing, 1, 16));
  for (int i = 0; i <= pieces; ++i) {
    float t = float(i) / float(pieces);
    vec3 p = CatmullRom(p0, p1, p2, p3, t);
    vec3 ahead = CatmullRom(p0, p1, p2, p3, min(t + 0.01, 1.0));
    vec3 behind = CatmullRom(p0, p1, p2, p3, max(t - 0.01, 0.0));
    vec3 tangent = ahead - behind;
    if (length(tangent) < 1e-8) tangent = p2 - p1;
    tangent = length(tangent) < 1e-8 ? vec3(0.0, 1.0, 0.0) : normalize(tangent);
    vec3 normal = mix(gs_in[1].normal, gs_in[2].normal, t);
    vec3 side = Across(tangent, normal, p);
    float width = mix(gs_in[1].width, gs_in[2].width, t);
    if (gl_PrimitiveIDIn == 0) width *= smoothstep(0.0, 1.0, t);
    if (gl_PrimitiveIDIn == u_lastPoint) width *= smoothstep(0.0, 1.0, 1.0 - t);
    vec3 face = cross(side, tangent);
    vec4 color = mix(gs_in[1].color, gs_in[2].color, t);
    for (int edge = 0; edge < 2; ++edge) {
      vec3 q = p + side * (edge == 0 ? -0.5 : 0.5) * width;
      v_viewPos = q;
      v_faceNormal = face;
      v_color = color;
      gl_Position = u_P * vec4(q, 1.0);
      EmitVertex();
    }
  }
  EndPrimitive();
}
