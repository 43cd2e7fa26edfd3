#version 450 compatibility
// A scroll window's panel with its bar: the thumb shows which stretch of the
// content (u_scrollingLength long, in points) the window shows at u_offset;
// the bar's strip gets a background while a pointer is over it.
uniform vec4 u_color;
uniform vec2 u_dimensionsInPixels;
uniform float u_offset;
uniform float u_scrollingLength;
uniform int u_scrollBarDirection;
uniform int u_showBackground;
in vec2 v_uv;
in vec2 v_local;
out vec4 fragColor;

void main() {
  vec2 halfSize = max(u_dimensionsInPixels, vec2(1.0));
  // Along the axis: 0 at the start edge, 1 at the end; across: pixels from
  // the window's edge that holds the bar.
  bool vertical = u_scrollBarDirection == 1;
  float along = vertical ? 0.5 - 0.5 * v_local.y : 0.5 + 0.5 * v_local.x;
  float across = vertical ? (1.0 - v_local.x) * halfSize.x : (1.0 + v_local.y) * halfSize.y;
  vec3 rgb = pow(u_color.rgb, vec3(1.0 / 2.2));
  float alpha = u_color.a;
  float barWidth = 10.0;
  if (across < barWidth) {
    // The thumb starts at the scrolled fraction of the content (offset and
    // length are both in GUI units) and has a fixed length.
    float shown = 0.1;
    float start = clamp(u_offset / max(u_scrollingLength, 1e-6), 0.0, 1.0) * (1.0 - shown);
    bool onThumb = along >= start && along <= start + shown;
    if (onThumb) {
      rgb = vec3(0.75);
      alpha = 1.0;
    } else if (u_showBackground == 1) {
      rgb = vec3(0.3);
      alpha = 1.0;
    }
  }
  fragColor = vec4(rgb, alpha);
}
