#version 450 compatibility
// One box per vertex: the four columns of its matrix and its colour.
in vec4 a_tangent;
in vec4 a_binormal;
in vec4 a_normal;
in vec4 a_pos;
in vec4 a_color;

out BoxData {
  mat4 transform;
  vec4 color;
} vs_out;

void main() {
  vs_out.transform = mat4(a_tangent, a_binormal, a_normal, a_pos);
  vs_out.color = a_color / 255.0;
  gl_Position = a_pos;
}
