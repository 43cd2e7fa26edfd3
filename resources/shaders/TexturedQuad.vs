#version 450 compatibility
// A quad in clip space with its texture coordinates; the shape's texture
// transform scales and offsets them (uv * scale + offset).
in vec3 a_pos;
in vec2 a_uv;
uniform vec4 u_textureTransform;
out vec2 v_uv;

void main() {
  v_uv = a_uv * u_textureTransform.xy + u_textureTransform.zw;
  gl_Position = vec4(a_pos, 1.0);
}
