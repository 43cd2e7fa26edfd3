#version 450 compatibility
// The colour bar of the transfer function: the table's colours from left
// (intensity 0) to right (intensity 1).
uniform vec4 u_colors[256];
in vec2 v_unit;
out vec4 fragColor;

void main() {
  vec4 c = u_colors[clamp(int(v_unit.x * 256.0), 0, 255)];
  fragColor = vec4(c.rgb, 1.0);
}
