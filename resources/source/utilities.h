// Shared helpers of the plug-in: console logging, projection mappings, matrix helpers,
// stereo eye placement and the stereo falloff shader.
#pragma once

#include <cmath>

#include "c4d.h"

// Prints "--- Orbelo: " and the formatted text as one console line (at most 1023 characters).
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Current-build trace lines; the build for the older host API prints none of them.
#ifdef ORBELO_LEGACY_API
#define TRACE(...) ((void)0)
#else
#define TRACE(...) ConsolePrint(__VA_ARGS__)
#endif

// pi/180 rounded to single precision, as every degree conversion of the plug-in uses it.
constexpr Float DEG_TO_RAD_SINGLE = 0.01745329238474369;

// Equidistant fisheye: uv (u right, v down) to a unit direction (+Z the disc centre, +Y up).
// With clip, points beyond radius 1.01 give the zero vector.
Vector FisheyeUVToDirection(Vector uv, Float fov, Bool clip);
// Direction to fisheye uv (v not flipped), z = 0.5.
Vector DirectionToFisheyeUV(const Vector& d, Float fov);
// Equirectangular uv to a direction with +Z at the top pole (v = 0): with l the longitude of u
// and p the polar angle of v, (sin p cos l, -(sin p sin l), cos p).
Vector EquirectUVToDirection(Vector uv);
Float EquirectLongitude(Float u);
Float EquirectPolar(Float v);
// Direction to equirectangular uv with +Z at the bottom (v = 1); not the exact inverse of the above.
Vector DirectionToEquirectUV(const Vector& d);
Vector LatLongToDirection(Float lat, Float lon);
// True outside the disc inscribed in the uv square (radius 1 counts as inside).
Bool IsOutsideFisheyeDisc(Vector uv);
// Maps x from [a, b] onto [c, d]; an empty input range answers c.
Float RangeMap(Float x, Float a, Float b, Float c, Float d, Bool clamp);
// The angle in [0, 2 pi).
Float WrapAngle(Float x);
Float DegToRad(Float degrees);

// The inverse of m; the identity when its axes have determinant 0.
Matrix InvertMatrix(const Matrix& m);
// The axes of m applied to v, without the offset.
Vector TransformDirection(const Matrix& m, const Vector& v);

// Stereo method of the tag (ORBELOTAG_STEREO_METHOD): 1, 2 and 3 turn the eye baseline with
// the ray; any other value keeps it fixed.
Int32 GetStereoMethod(const BaseContainer& tagData);
// Fish projection in dome orientation.
Bool IsDomeFish(const BaseContainer& tagData);

// What the eye placement takes from the camera and the eye, worked out once per pass so that
// a ray only turns the baseline and converges.
struct StereoEyeSetup {
  Matrix camera;          // the camera's global matrix, a quarter turned about X for a dome
  SqMat3 cameraInverse;   // the inverse of its axes
  Vector eyeOrigin;       // where the eye stands
  SqMat3 eyeAxes;         // the eye's axes, a quarter turned about X for a dome
  SqMat3 eyeFrameAxes;    // the eye's own axes, which the baseline moves along
  Vector offset;          // the eye's place beside the camera, in the eye's own frame
  Int32 method = 0;
  Bool dome = false;
  Bool converge = false;  // an eye of the pair, with a zero-parallax distance and a separation
  Float zeroParallax = 0.0;
};
StereoEyeSetup PrepareStereoEye(const Matrix& camera, const StereoCameraInfo& eye, Int32 method, Bool dome,
                                Float zeroParallax, Float separation);

// One ray's eye: the ray origin, and the turn about axis (camera-local) by angle that
// converges it on the aim point; angle 0 or a zero axis means no turn.
struct StereoEyePlacement {
  Vector origin;
  Vector aimPoint;
  Vector axis;
  Float angle = 0.0;
};
StereoEyePlacement PlaceStereoEye(const StereoEyeSetup& setup, const Vector& direction, Float falloff);
// The origin part of PlaceStereoEye, inline for the per-ray callers.
inline Vector StereoEyeOrigin(const StereoEyeSetup& setup, const Vector& direction, Float falloff) {
  const Vector& p = setup.offset;
  const Vector& d = direction;
  const Float f = falloff;
  // The turning methods move the eye from its offset p to f·p turned about Y or Z, by the
  // ray's heading (method 1) or by an angle linear in its x; its axes stay. The fixed
  // baseline draws the eye towards the camera as the falloff drops.
  Vector move;
  if (setup.method >= 1 && setup.method <= 3) {
    const Float linear = -d.x * PI05;
    Float angle = setup.method == 1 ? std::atan2(d.z, d.x) - PI05 : linear;
    if (setup.method == 3 && !setup.dome) angle = -linear;
    const Bool aboutY = (setup.method == 3) == setup.dome;
    const Float c = std::cos(angle);
    const Float s = std::sin(angle);
    const Vector q = p * f;
    const Vector turned = aboutY ? Vector(c * q.x - s * q.z, q.y, s * q.x + c * q.z)
                                 : Vector(c * q.x + s * q.y, c * q.y - s * q.x, q.z);
    move = turned - p;
  } else {
    move = -(p * (1.0 - f));
  }
  return setup.eyeOrigin + setup.eyeFrameAxes * move;
}
// The convergence part of PlaceStereoEye for an eye at origin: only for a setup that
// converges and a falloff above 0.
StereoEyePlacement ConvergeStereoEye(const StereoEyeSetup& setup, const Vector& direction, const Vector& origin);
// v turned about the unit axis k, in the sense of RotAxisToMatrix(k, angle), given the cosine
// and sine of -angle.
Vector TurnAboutAxis(const Vector& v, const Vector& k, Float cosine, Float sine);

// The eye's camera matrix for one ray: its offset is the ray origin, its axes turn the
// camera-local direction into the world. Aim point and convergence axis are extra outputs.
Matrix StereoEyeMatrix(BaseObject* camera, const StereoCameraInfo& eye, const Vector& direction, Int32 method,
                       Bool dome, Float zeroParallax, Float separation, Float falloff, Vector& aimPoint,
                       Vector& axis);

// The module falloff shader: the tag's linked shader, prepared for sampling between a fetch
// and the next free of the same caller.
void FetchFalloffShader(const BaseContainer& tagData, BaseDocument* doc);
void FreeFalloffShader();
BaseShader* GetFalloffShader();
// Falloff factor of the eye separation along a direction; 1 without a shader or with the
// falloff switched off. Without a shader argument the module falloff shader is sampled.
Float SampleFalloffShader(const BaseContainer& tagData, Vector direction);
Float SampleFalloffShader(const BaseContainer& tagData, Vector direction, BaseShader* shader);
// The shader's falloff factor along a direction, with the tag's dome switch and fisheye field
// of view read beforehand.
Float SampleFalloff(BaseShader* shader, const Vector& direction, Bool dome, Float fov);
// The shader's colour at uv; white without a shader.
Vector SampleShaderColor(BaseShader* shader, const Vector& uv);
