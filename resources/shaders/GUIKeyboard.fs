#version 450 compatibility
// The on-screen keyboard: its texture holds the lower-case layout in the left
// half and the upper-case layout in the right half; u_switch picks one. The
// key under each pointer (u_intersects: (u, v) of pointer 0 and pointer 1,
// -1 when away) is highlighted.
uniform sampler2D u_texture;
uniform mat4x2 u_switch;
uniform vec4 u_intersects;
uniform vec4 u_color;
uniform float u_radius;
uniform vec2 u_dimensionsInPixels;
in vec2 v_uv;
in vec2 v_local;
out vec4 fragColor;

float Coverage() {
  vec2 halfSize = max(u_dimensionsInPixels, vec2(1.0));
  float radius = min(u_radius, min(halfSize.x, halfSize.y));
  // Signed distance to the rounded rectangle, in pixels (negative inside).
  vec2 q = abs(v_local) * halfSize - (halfSize - radius);
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
  return clamp(0.5 - d, 0.0, 1.0);
}

bool SameKey(vec2 uv, vec2 pointer) {
  return pointer.x >= 0.0 && floor(uv.x * 12.0) == floor(pointer.x * 12.0) &&
         floor(uv.y * 4.0) == floor(pointer.y * 4.0);
}

void main() {
  vec2 uv = clamp(v_uv, 0.0, 1.0);
  vec2 picked = u_switch * vec4(uv.x * 0.5, uv.y, 0.5 + uv.x * 0.5, uv.y);
  float ink = texture(u_texture, picked).r;
  vec3 rgb = mix(pow(u_color.rgb, vec3(1.0 / 2.2)), vec3(1.0), ink);
  if (SameKey(uv, u_intersects.xy) || SameKey(uv, u_intersects.zw)) rgb += 0.2;
  fragColor = vec4(rgb, u_color.a * Coverage());
}
