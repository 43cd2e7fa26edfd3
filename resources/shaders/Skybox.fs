#version 450 compatibility
// The world is z-up and cube maps are y-up: world (x, y, z) samples the
// cube at (x, z, -y).
in vec3 v_direction;
uniform samplerCube u_cubemap;
out vec4 fragColor;

void main() {
  vec3 d = v_direction;
  fragColor = texture(u_cubemap, vec3(d.x, d.z, -d.y));
}
