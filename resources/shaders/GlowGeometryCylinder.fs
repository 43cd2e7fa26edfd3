#version 450 compatibility
// A tube: a solid core with a glowing rim.
in float v_across;
in vec4 v_color;
out vec4 fragColor;

void main() {
  float d = abs(v_across);
  float alpha = d < 0.5 ? 1.0 : 1.0 - (d - 0.5) * 2.0;
  fragColor = vec4(v_color.rgb * (1.0 - 0.3 * d), v_color.a * alpha);
}
