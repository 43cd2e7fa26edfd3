#version 450 compatibility
// The saturation-brightness square of the landmark colour picker: white to
// the hue from left to right, black at the bottom. The hue is the widget's
// colour (u_color, the vec4 every GUI quad is given), so the menu sets it
// like any widget colour.
uniform vec4 u_color;
in vec2 v_unit;
out vec4 fragColor;

void main() {
  vec3 rgb = mix(vec3(1.0), u_color.rgb, v_unit.x) * v_unit.y;
  fragColor = vec4(rgb, 1.0);
}
