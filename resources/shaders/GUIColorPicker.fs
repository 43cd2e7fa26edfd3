#version 450 compatibility
// The saturation-value square of the colour picker: white to the hue
// (u_color, display RGB) from left to right, black at the bottom.
uniform vec3 u_color;
in vec2 v_unit;
out vec4 fragColor;

void main() {
  vec3 rgb = mix(vec3(1.0), u_color, v_unit.x) * v_unit.y;
  fragColor = vec4(rgb, 1.0);
}
