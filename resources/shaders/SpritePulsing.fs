#version 450 compatibility
// The sprite colour, its alpha breathing between 35 % and 100 % once a
// second: a timeline cursor that stands between key frames.
uniform vec4 u_spriteColor;
uniform float u_time;
out vec4 fragColor;

void main() {
  float pulse = 0.675 + 0.325 * cos(6.2831853 * u_time);
  fragColor = vec4(u_spriteColor.rgb, u_spriteColor.a * pulse);
}
