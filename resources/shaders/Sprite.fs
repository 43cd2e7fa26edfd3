#version 450 compatibility
uniform vec4 u_spriteColor;
out vec4 fragColor;

void main() { fragColor = u_spriteColor; }
