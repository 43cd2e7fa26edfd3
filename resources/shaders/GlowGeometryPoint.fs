#version 450 compatibility
// Bright core fading to nothing at the rim of the square's inscribed disc.
in vec2 v_local;
in vec4 v_color;
out vec4 fragColor;

void main() {
  float r = length(v_local);
  if (r >= 1.0) discard;
  float glow = 1.0 - r;
  fragColor = vec4(v_color.rgb, v_color.a * glow * glow);
}
