#version 450 compatibility
// One colour for every fragment.
uniform vec4 u_color;
out vec4 fragColor;

void main() {
  fragColor = u_color;
}
