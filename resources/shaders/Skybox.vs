#version 450 compatibility
// The unit cube around the eye, drawn at the far plane (depth w / w = 1).
// "u_WVP" is the projection times the view without its translation.
in vec3 a_pos;
uniform mat4 u_WVP;
out vec3 v_direction;

void main() {
  v_direction = a_pos;
  vec4 position = u_WVP * vec4(a_pos, 1.0);
  gl_Position = position.xyww;
}
