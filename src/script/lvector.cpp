/*
** Vector maths used by the vector opcodes that are too long to inline.
*/
#include <math.h>
#include <stdio.h>

#include "lvector.h"

float luaVec_angleto2(const float *a, const float *b) {
  double ax = a[0], ay = a[1], bx = b[0], by = b[1];
  double c = (ax * bx + ay * by) / (luaVec_len2(a) * luaVec_len2(b));
  if (c > 1.0) c = 1.0;
  else if (c < -1.0) c = -1.0;  /* a NaN stays NaN */
  double t = acos(c);
  if (ax * by - ay * bx < 0.0) t = (double)LUAVEC_FULLTURN - t;
  if (t > (double)LUAVEC_HALFTURN) t = t - (double)LUAVEC_FULLTURN;
  return (float)t;
}

/* Rodrigues' formula with the axis taken as given */
void luaVec_rotatearound3(float *r, const float *v, const float *k, float n) {
  double vx = v[0], vy = v[1], vz = v[2];
  double kx = k[0], ky = k[1], kz = k[2];
  if (fabsf(n) < LUAVEC_LEASTROT) {
    r[0] = v[0]; r[1] = v[1]; r[2] = v[2];
    return;
  }
  double d = vx * kx + vy * ky + vz * kz;
  double px = kx * d, py = ky * d, pz = kz * d;  /* part along the axis */
  double wx = vx - px, wy = vy - py, wz = vz - pz;  /* part across it */
  double qx = ky * wz - kz * wy;
  double qy = kz * wx - kx * wz;
  double qz = kx * wy - ky * wx;
  double c = cos((double)n), s = sin((double)n);
  r[0] = (float)(px + wx * c + qx * s);
  r[1] = (float)(py + wy * c + qy * s);
  r[2] = (float)(pz + wz * c + qz * s);
}

size_t luaVec_tostring2(char *buff, const float *a, int simple) {
  /* 44 characters cover "%.3f" of any finite float, so both forms fit */
  int n = snprintf(buff, LUAVEC_TEXTSIZE, simple ? "%.3f,%.3f" : "(%.3f, %.3f)",
                   (double)a[0], (double)a[1]);
  if (n < 0) n = 0;
  if (n >= LUAVEC_TEXTSIZE) n = LUAVEC_TEXTSIZE - 1;
  return (size_t)n;
}
