#version 450 compatibility
// The saturation-value square of the colour picker: white to the hue from
// left to right, black at the bottom. The hue is the widget's colour
// (u_color, the vec4 every GUI quad is given): a uniform of this name of
// another type would never be set.
uniform vec4 u_color;
in vec2 v_unit;
out vec4 fragColor;

void main() {
  vec3 rgb = mix(vec3(1.0), u_color.rgb, v_unit.x) * v_unit.y;
  fragColor = vec4(rgb, 1.0);
}
