/*
** Maths of the vector opcodes.
**
** Components are widened to double, computed, and every stored component
** is rounded to float.  Each helper reads all of its inputs before it
** writes any output, so an output array may alias an input.
*/
#ifndef lvector_h
#define lvector_h

#include <bit>
#include <math.h>
#include <stddef.h>

#include "lobject.h"

/* smallest normal float: added to a length before dividing by it, so that
** a zero vector scales to zero instead of NaN */
inline constexpr float LUAVEC_MINNORMAL = std::bit_cast<float>(0x00800000u);
/* tolerance of V2_ISZERO (0.0009) */
inline constexpr float LUAVEC_ZEROTOL = std::bit_cast<float>(0x3A6BEDFAu);
/* a full and a half turn, each slightly below 2 pi and pi */
inline constexpr float LUAVEC_FULLTURN = std::bit_cast<float>(0x40C90FD0u);
inline constexpr float LUAVEC_HALFTURN = std::bit_cast<float>(0x40490FD0u);
/* axis rotations by a smaller angle leave the vector unchanged (1e-20) */
inline constexpr float LUAVEC_LEASTROT = std::bit_cast<float>(0x1E3CE508u);

/* room for the text of any pair of floats in either text form */
#define LUAVEC_TEXTSIZE 128

static inline double luaVec_len2(const float *a) {
  double x = a[0], y = a[1];
  return sqrt(x * x + y * y);
}

static inline double luaVec_len3(const float *a) {
  double x = a[0], y = a[1], z = a[2];
  return sqrt(x * x + y * y + z * z);
}

static inline float luaVec_dot2(const float *a, const float *b) {
  return (float)((double)a[0] * b[0] + (double)a[1] * b[1]);
}

static inline float luaVec_dot3(const float *a, const float *b) {
  return (float)((double)a[0] * b[0] + (double)a[1] * b[1] +
                 (double)a[2] * b[2]);
}

static inline void luaVec_scale2(float *r, const float *a, double s) {
  double x = a[0], y = a[1];
  r[0] = (float)(x * s);
  r[1] = (float)(y * s);
}

static inline void luaVec_scale3(float *r, const float *a, double s) {
  double x = a[0], y = a[1], z = a[2];
  r[0] = (float)(x * s);
  r[1] = (float)(y * s);
  r[2] = (float)(z * s);
}

/* a scaled to length len; a zero vector stays zero */
static inline void luaVec_resize2(float *r, const float *a, float len) {
  luaVec_scale2(r, a, (double)len / (luaVec_len2(a) + (double)LUAVEC_MINNORMAL));
}

static inline void luaVec_resize3(float *r, const float *a, float len) {
  luaVec_scale3(r, a, (double)len / (luaVec_len3(a) + (double)LUAVEC_MINNORMAL));
}

static inline void luaVec_normalise2(float *r, const float *a) {
  luaVec_scale2(r, a, 1.0 / (luaVec_len2(a) + (double)LUAVEC_MINNORMAL));
}

/* a zero vector normalises to (0, 0, 1) */
static inline void luaVec_normalise3(float *r, const float *a) {
  double len = luaVec_len3(a);
  if (len == 0.0) {
    r[0] = 0.0f; r[1] = 0.0f; r[2] = 1.0f;
  } else {
    luaVec_scale3(r, a, 1.0 / len);
  }
}

/* turned anticlockwise by n radians */
static inline void luaVec_rotateacw2(float *r, const float *a, float n) {
  double x = a[0], y = a[1], c = cos((double)n), s = sin((double)n);
  r[0] = (float)(x * c - y * s);
  r[1] = (float)(x * s + y * c);
}

/* turned clockwise by n radians */
static inline void luaVec_rotatecw2(float *r, const float *a, float n) {
  double x = a[0], y = a[1], c = cos((double)n), s = sin((double)n);
  r[0] = (float)(x * c + y * s);
  r[1] = (float)(y * c - x * s);
}

static inline void luaVec_right2(float *r, const float *a) {
  float x = a[0], y = a[1];
  r[0] = y;
  r[1] = -x;
}

static inline float luaVec_crossmag2(const float *a, const float *b) {
  return (float)((double)a[0] * b[1] - (double)a[1] * b[0]);
}

static inline int luaVec_iszero2(const float *a) {
  return fabsf(a[0]) < LUAVEC_ZEROTOL && fabsf(a[1]) < LUAVEC_ZEROTOL;
}

static inline void luaVec_cross3(float *r, const float *a, const float *b) {
  double ax = a[0], ay = a[1], az = a[2];
  double bx = b[0], by = b[1], bz = b[2];
  r[0] = (float)(ay * bz - az * by);
  r[1] = (float)(az * bx - ax * bz);
  r[2] = (float)(ax * by - ay * bx);
}

/*
** Quarter turns about the axes of right-handed coordinates: `cw' turns by
** -90 degrees, `acw' by +90 degrees.
*/
enum luaVec_Quarter {
  LUAVEC_CWX, LUAVEC_CWY, LUAVEC_CWZ, LUAVEC_ACWX, LUAVEC_ACWY, LUAVEC_ACWZ
};

static inline void luaVec_rot90(float *r, const float *a, int q) {
  float x = a[0], y = a[1], z = a[2];
  switch (q) {
    case LUAVEC_CWX:  r[0] = x;  r[1] = z;  r[2] = -y; break;
    case LUAVEC_CWY:  r[0] = -z; r[1] = y;  r[2] = x;  break;
    case LUAVEC_CWZ:  r[0] = y;  r[1] = -x; r[2] = z;  break;
    case LUAVEC_ACWX: r[0] = x;  r[1] = -z; r[2] = y;  break;
    case LUAVEC_ACWY: r[0] = z;  r[1] = y;  r[2] = -x; break;
    default:          r[0] = -y; r[1] = x;  r[2] = z;  break;
  }
}

/* signed angle from a to b: positive when b lies anticlockwise of a */
LUAI_FUNC float luaVec_angleto2(const float *a, const float *b);

/* v rotated about the (unnormalised) axis k by n radians */
LUAI_FUNC void luaVec_rotatearound3(float *r, const float *v, const float *k,
                                    float n);

/* text of a vector2: "(%.3f, %.3f)", or "%.3f,%.3f" when simple; returns
** the length written into buff (of LUAVEC_TEXTSIZE bytes) */
LUAI_FUNC size_t luaVec_tostring2(char *buff, const float *a, int simple);

#endif
