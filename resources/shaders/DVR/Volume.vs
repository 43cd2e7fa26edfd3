#version 450 compatibility
// Screen grid of the volume and slice passes: a_pos holds the grid point in
// clip coordinates (-1 to 1 in x and y); every fragment marches its own ray.
in vec3 a_pos;
out vec2 v_ndc;

void main() {
  v_ndc = a_pos.xy;
  gl_Position = vec4(a_pos.xy, 0.0, 1.0);
}
