#version 450 compatibility
// A cable from the left edge of the frame to the plug: u_splineParam holds
// the connector's height on the left edge, the plug's height and the plug's
// distance from the left edge, all as fractions of the frame (heights from
// the top). The curve leaves the connector level, bends in an S and arrives
// level at the plug; nothing is drawn beyond the plug.
uniform vec4 u_color;
uniform vec3 u_splineParam;
uniform vec2 u_dimensionsInPixels;
in vec2 v_local;
out vec4 fragColor;

void main() {
  vec2 p = vec2(v_local.x * 0.5 + 0.5, 0.5 - v_local.y * 0.5);  // x from the left, y from the top
  float endX = max(u_splineParam.z, 1e-3);
  if (p.x > endX) discard;
  float t = clamp(p.x / endX, 0.0, 1.0);
  float s = t * t * (3.0 - 2.0 * t);
  float y = mix(u_splineParam.x, u_splineParam.y, s);
  // Vertical distance to the curve in pixels, corrected by its slope.
  float slope = (u_splineParam.y - u_splineParam.x) * 6.0 * t * (1.0 - t) / endX;
  vec2 pixels = max(u_dimensionsInPixels * 2.0, vec2(1.0));
  float dy = abs(p.y - y) * pixels.y;
  float scale = pixels.y / pixels.x;
  float d = dy / sqrt(1.0 + slope * slope * scale * scale);
  float coverage = clamp(4.0 - d, 0.0, 1.0);
  if (coverage <= 0.0) discard;
  vec3 rgb = pow(u_color.rgb, vec3(1.0 / 2.2));
  fragColor = vec4(rgb, u_color.a * coverage);
}
