#version 450 compatibility
// The slice's 8-bit grey image, opaque.
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 fragColor;

void main() {
  float grey = texture(u_texture, v_uv).r;
  fragColor = vec4(vec3(grey), 1.0) * v_color;
}
