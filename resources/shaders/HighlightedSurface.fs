#version 450 compatibility
// The highlight colour over the whole surface of the selected mesh, drawn
// through everything in front of it so that a hidden selection still shows
// (u_mode 1); u_mode 0 draws the same at the far depth, where the surface
// leaves the depth buffer as it found it for what follows.
in vec3 v_clipNormal;
uniform vec4 u_highlightColor;
uniform float u_mode;
out vec4 fragColor;

void main() {
  // Edges of the silhouette, where the normal lies in the screen, are the
  // brightest.
  float facing = abs(normalize(v_clipNormal + vec3(0.0, 0.0, 1e-6)).z);
  float rim = 1.0 - facing;
  fragColor = vec4(u_highlightColor.rgb * (0.6 + 0.4 * rim), u_highlightColor.a);
}
