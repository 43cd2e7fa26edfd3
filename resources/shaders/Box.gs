#version 450 compatibility
// The six faces of the unit box [-0.5, 0.5]^3 mapped through the box matrix,
// each lit by the sun and sky with its model-space normal.
layout(points) in;
layout(triangle_strip, max_vertices = 24) out;
uniform mat4 u_WV;
uniform mat4 u_P;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

in BoxData {
  mat4 transform;
  vec4 color;
} gs_in[];

out vec4 v_color;

void main() {
  mat4 M = gs_in[0].transform;
  mat4 clip = u_P * u_WV * M;
  vec3 center = (M * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = 0; sign < 2; ++sign) {
      vec3 n = vec3(0.0);
      n[axis] = sign == 0 ? -0.5 : 0.5;
      vec3 u = vec3(0.0);
      u[(axis + 1) % 3] = 0.5;
      vec3 v = vec3(0.0);
      v[(axis + 2) % 3] = 0.5;
      vec3 faceCenter = (M * vec4(n, 1.0)).xyz;
      vec3 normal = normalize(cross((M * vec4(u, 0.0)).xyz, (M * vec4(v, 0.0)).xyz));
      if (dot(normal, faceCenter - center) < 0.0) normal = -normal;
      vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, u_sunDirection), 0.0);
      vec4 color = vec4(gs_in[0].color.rgb * light, gs_in[0].color.a);
      for (int i = 0; i < 4; ++i) {
        vec3 corner = n + u * (float(i & 1) * 2.0 - 1.0) + v * (float(i >> 1) * 2.0 - 1.0);
        v_color = color;
        gl_Position = clip * vec4(corner, 1.0);
        EmitVertex();
      }
      EndPrimitive();
    }
  }
}
