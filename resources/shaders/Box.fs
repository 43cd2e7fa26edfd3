#version 450 compatibility
in vec4 v_color;
out vec4 fragColor;

void main() {
  fragColor = v_color;
}
