#version 450 compatibility
// The highlight of a selected surface mesh: positions and normals only.
in vec3 a_pos;
in vec4 a_normal;
uniform mat4 u_WVP;
uniform float u_instanced;
out vec3 v_clipNormal;

void main() {
  gl_Position = u_WVP * vec4(a_pos, 1.0);
  // The normal's direction on screen (clip space, w dropped) tells the rim.
  vec4 tip = u_WVP * vec4(a_pos + a_normal.xyz / 127.0, 1.0);
  v_clipNormal = tip.xyz / max(abs(tip.w), 1e-6) - gl_Position.xyz / max(abs(gl_Position.w), 1e-6);
}
