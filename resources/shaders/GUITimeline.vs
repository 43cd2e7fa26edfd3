#version 450 compatibility
// The timeline's strip: the unit square placed by the widget's 2-D transform in
// GUI space, then projected by the view. v_local keeps the square's own
// coordinates (-1..1) for the rounded corners.
in vec3 a_pos;
in vec2 a_uv;
uniform mat3 u_local2dTransform;
uniform mat4 u_P;
uniform vec2 u_uv0;
uniform vec2 u_uvt;
out vec2 v_uv;
out vec2 v_local;

void main() {
  vec3 placed = u_local2dTransform * vec3(a_pos.xy, 1.0);
  v_local = a_pos.xy;
  v_uv = a_uv * u_uvt + u_uv0;
  gl_Position = u_P * vec4(placed.xy, 0.0, 1.0);
}
