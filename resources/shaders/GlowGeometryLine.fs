#version 450 compatibility
// Fades from the line's centre to its edges.
in float v_across;
in vec4 v_color;
out vec4 fragColor;

void main() {
  float glow = 1.0 - abs(v_across);
  fragColor = vec4(v_color.rgb, v_color.a * glow);
}
