/*
 * Shared helpers for the rest of the module: a prefixed console print, the mappings between
 * directions and fisheye or equirectangular uv, a range map, angle wrapping, axis-matrix
 * inversion, stereo eye placement, and a falloff shader kept in one process-wide slot. The stereo
 * path runs in two stages. PrepareStereoEye works out, once per pass, what does not depend on the
 * ray. PlaceStereoEye or ConvergeStereoEye then place the eye for each direction, and
 * StereoEyeMatrix chains both. The falloff shader must be fetched before it is sampled, and the
 * same thread must then free it, because that thread holds a mutex from the fetch to the free.
 */
#include "utilities.h"

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>

#include "OrbeloTagParams.h"

// The prefix is joined to the caller's format first, and the arguments are filled in second, so a
// percent sign in the caller's format still works. Each buffer holds 1024 bytes, so longer output
// is cut short.
void ConsolePrint(const char* format, ...) {
  char pattern[1024];
  std::snprintf(pattern, sizeof(pattern), "--- Orbelo: %s", format);
  char line[1024];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(line, sizeof(line), pattern, args);
#pragma GCC diagnostic pop
  va_end(args);
  GePrint(String(line));
}

// Uses an equidistant fisheye. The v axis is flipped so that it grows upward, and the distance
// from the centre, 0 at the middle and 1 at the rim, maps linearly to a polar angle from 0 to
// fov/2. For example, uv (1, 0.5) gives px=1, py=0, so r=1, phi=0 and theta=fov/2; with fov=π the
// result is (1,0,0). A clipped sample returns the zero vector.
Vector FisheyeUVToDirection(Vector uv, Float fov, Bool clip) {
  uv.y = 1.0 - uv.y;
  const Float px = 2.0 * uv.x - 1.0;
  const Float py = 2.0 * uv.y - 1.0;
  const Float r = std::sqrt(px * px + py * py);
  // The 1.01 limit keeps a thin band just past the rim.
  if (clip && r > 1.01) return {};
  const Float phi = std::atan2(py, px);
  const Float theta = r * (fov * 0.5);
  const Float s = std::sin(theta);
  return {s * std::cos(phi), s * std::sin(phi), std::cos(theta)};
}

// Inverts the equidistant mapping: the polar angle divided by fov/2 gives the radius. For example,
// d=(0,0,1) gives theta 0, r 0 and uv (0.5,0.5). The z of the result is set to 0.5.
Vector DirectionToFisheyeUV(const Vector& d, Float fov) {
  const Float s = std::sqrt(d.x * d.x + d.y * d.y);
  const Float theta = std::atan2(s, d.z);
  const Float phi = std::atan2(d.y, d.x);
  const Float r = theta / (fov * 0.5);
  return {(r * std::cos(phi) + 1.0) * 0.5, (r * std::sin(phi) + 1.0) * 0.5, 0.5};
}

// v sets the polar angle measured from +z, and u sets the longitude. For example, uv (0.25,0.5)
// gives lambda=π and theta=π/2, which is about (-1,0,0).
Vector EquirectUVToDirection(Vector uv) {
  const Float theta = EquirectPolar(uv.y);
  const Float lambda = EquirectLongitude(uv.x);
  const Float s = std::sin(theta);
  return {s * std::cos(lambda), -(s * std::sin(lambda)), std::cos(theta)};
}

// u=0.75 gives longitude 0, and a smaller u gives a larger longitude.
Float EquirectLongitude(Float u) { return PI2 * ((1.0 - u) - 0.25); }

Float EquirectPolar(Float v) { return PI * v; }

// The returned v is 1 - polar/π, the reverse of EquirectPolar; SampleFalloff flips it back.
// Subtracting 1 brings u from the range [0.75,1.75) into [0,1]. The polar angle is clamped at ±1
// so that acos never sees a value rounded past its domain.
Vector DirectionToEquirectUV(const Vector& d) {
  const Float a = std::atan2(d.x, d.y);
  Float u = 1.0 - (a / PI2 - 0.25);
  if (u > 1.0) u -= 1.0;
  const Float polar = d.z >= 1.0 ? 0.0 : (d.z <= -1.0 ? PI : std::acos(d.z));
  return {u, 1.0 - polar / PI, 0.0};
}

// Latitude is measured from the xy plane and longitude from +x, with +z up.
Vector LatLongToDirection(Float lat, Float lon) {
  return {std::cos(lon) * std::cos(lat), std::sin(lon) * std::cos(lat), std::sin(lat)};
}

// Runs the same disc test as the fisheye clip, but against exactly 1.0 with no tolerance.
Bool IsOutsideFisheyeDisc(Vector uv) {
  uv.y = 1.0 - uv.y;
  const Float px = 2.0 * uv.x - 1.0;
  const Float py = 2.0 * uv.y - 1.0;
  return std::sqrt(px * px + py * py) > 1.0;
}

// Maps [a,b] linearly onto [c,d]. When the source range is narrower than single-precision epsilon,
// it returns c instead of dividing. With clamping, the result is held between c and d even when c
// > d. For example, x=15 on [0,10] to [100,0] gives -50, which is clamped to 0.
Float RangeMap(Float x, Float a, Float b, Float c, Float d, Bool clamp) {
  if (std::fabs(a - b) < 1.1920928955078125e-7) return c;
  Float r = (x - a) / (b - a) * (d - c) + c;
  if (clamp) {
    if (c > d) {
      if (d > r) r = d;
      else if (r > c) r = c;
    } else {
      if (r > d) r = d;
      else if (c > r) r = c;
    }
  }
  return r;
}

Float WrapAngle(Float x) {
  // Infinite and NaN inputs give NaN; every other input ends in [0, 2π).
  if (!std::isfinite(x)) return std::numeric_limits<Float>::quiet_NaN();
  // Whole turns are stepped off one at a time, as for ordinary angles; far-off angles are
  // brought near first so the loops stay short.
  constexpr Float kNear = PI2 * 1024.0;
  // fmod keeps the sign of x, so the loops below still correct a negative remainder. For example,
  // -1 becomes about 5.283.
  if (std::fabs(x) > kNear) x = std::fmod(x, PI2);
  while (x >= PI2) x -= PI2;
  while (x < 0.0) x += PI2;
  return x;
}

Float DegToRad(Float degrees) { return degrees * DEG_TO_RAD_SINGLE; }

// Applies only the axis part; the offset is ignored.
Vector TransformDirection(const Matrix& m, const Vector& v) { return m.sqmat * v; }

// Only an exactly zero determinant falls back to the identity; a nearly singular matrix is still
// inverted.
Matrix InvertMatrix(const Matrix& m) {
  const Vector& a = m.sqmat.v1;
  const Vector& b = m.sqmat.v2;
  const Vector& c = m.sqmat.v3;
  const Float det = Dot(a, Cross(b, c));
  if (det == 0.0) return Matrix();
  // Rows of the inverse of the axis matrix are the cross products divided by the determinant.
  const Vector r0 = Cross(b, c) / det;
  const Vector r1 = Cross(c, a) / det;
  const Vector r2 = Cross(a, b) / det;
  Matrix inv;
  // The rows r0..r2 are stored as columns of the axis vectors, so sqmat * v equals the dot product
  // with each row.
  inv.sqmat.v1 = {r0.x, r1.x, r2.x};
  inv.sqmat.v2 = {r0.y, r1.y, r2.y};
  inv.sqmat.v3 = {r0.z, r1.z, r2.z};
  inv.off = -(inv.sqmat * m.off);
  return inv;
}

// Returns 0 when the entry is absent.
Int32 GetStereoMethod(const BaseContainer& tagData) { return tagData.GetInt32(ORBELOTAG_STEREO_METHOD, 0); }

// The 0 defaults mean that a container without these entries never counts as a dome.
Bool IsDomeFish(const BaseContainer& tagData) {
  return tagData.GetInt32(ORBELOTAG_PROJECTION, 0) == 1 && tagData.GetInt32(ORBELOTAG_FISH_TYPE, 0) == 1;
}

namespace {

// A dome's quarter turn about X; the falloff lookup turns every direction by it.
const Matrix kDomeTurn = MatrixRotX(-PI05);

// Only eyes named "0" or "1" can converge.
Bool IsEyeName(const String& name) { return name == String("0") || name == String("1"); }

}  // namespace

// The dome turn is applied to the camera and to the eye axes. The offset, however, comes from the
// unturned matrices: it is the eye's position relative to the camera, expressed in the eye's own
// frame.
StereoEyeSetup PrepareStereoEye(const Matrix& camera, const StereoCameraInfo& eye, Int32 method, Bool dome,
                                Float zeroParallax, Float separation) {
  StereoEyeSetup setup;
  setup.camera = dome ? camera * kDomeTurn : camera;
  setup.cameraInverse = InvertMatrix(setup.camera).sqmat;
  setup.eyeOrigin = eye.m.off;
  setup.eyeFrameAxes = eye.m.sqmat;
  setup.eyeAxes = dome ? (eye.m * kDomeTurn).sqmat : eye.m.sqmat;
  setup.offset = TransformDirection(InvertMatrix(eye.m), eye.m.off - camera.off);
  setup.method = method;
  setup.dome = dome;
  // Convergence needs a named eye and both a positive zero-parallax distance and a positive
  // separation.
  setup.converge = IsEyeName(eye.strName) && zeroParallax > 0.0 && separation > 0.0;
  setup.zeroParallax = zeroParallax;
  return setup;
}

// Rodrigues' rotation of v about k, which must be unit length. The caller passes in the cosine and
// sine so that they are worked out only once.
Vector TurnAboutAxis(const Vector& v, const Vector& k, Float cosine, Float sine) {
  return v * cosine + Cross(k, v) * sine + k * (Dot(k, v) * (1.0 - cosine));
}

StereoEyePlacement PlaceStereoEye(const StereoEyeSetup& setup, const Vector& direction, Float falloff) {
  const Vector origin = StereoEyeOrigin(setup, direction, falloff);
  // Writing the test as !(falloff > 0) also sends a NaN falloff here. In that case only the origin
  // is set, and the other fields keep the defaults of StereoEyePlacement.
  if (!setup.converge || !(falloff > 0.0)) {
    StereoEyePlacement placed;
    placed.origin = origin;
    return placed;
  }
  return ConvergeStereoEye(setup, direction, origin);
}

// The aim point lies along the direction at the zero-parallax distance. The angle is the one
// between the eye-to-aim line and the direction. For example, with offset (0.03,0,0), d=(0,0,1)
// and zeroParallax 1, the angle is about 0.03 rad.
StereoEyePlacement ConvergeStereoEye(const StereoEyeSetup& setup, const Vector& direction, const Vector& origin) {
  const Vector& p = setup.offset;
  const Vector& d = direction;
  StereoEyePlacement placed;
  placed.origin = origin;
  placed.aimPoint = d * setup.zeroParallax;
  const Vector o = (placed.aimPoint - p).GetNormalized();
  // d is normalized here, so a direction that is not unit length still gives a valid cosine; the
  // clamp below keeps acos in its domain.
  const Float cosAlpha = Dot(o.GetNormalized(), d.GetNormalized());
  placed.angle = cosAlpha >= 1.0 ? 0.0 : (cosAlpha <= -1.0 ? PI : std::acos(cosAlpha));
  const Vector w = setup.camera.sqmat * d;
  const Vector& c = setup.camera.off;
  // The rotation axis is built in world space from the camera position and the turned direction,
  // then brought back into the camera frame through the inverse axes.
  placed.axis = setup.cameraInverse * Cross(c - placed.origin, c + w - placed.origin).GetNormalized();
  return placed;
}

Matrix StereoEyeMatrix(BaseObject* camera, const StereoCameraInfo& eye, const Vector& direction, Int32 method,
                       Bool dome, Float zeroParallax, Float separation, Float falloff, Vector& aimPoint,
                       Vector& axis) {
  // camera is dereferenced here, so it must not be null.
  const StereoEyeSetup setup = PrepareStereoEye(camera->GetMg(), eye, method, dome, zeroParallax, separation);
  const StereoEyePlacement placed = PlaceStereoEye(setup, direction, falloff);
  aimPoint = placed.aimPoint;
  axis = placed.axis;
  const Matrix e(placed.origin, setup.eyeAxes.v1, setup.eyeAxes.v2, setup.eyeAxes.v3);
  // Multiplying on the right turns the eye about the axis in the eye's own frame.
  return placed.angle != 0.0 ? e * RotAxisToMatrix(placed.axis, placed.angle) : e;
}

namespace {
// Written only by the thread that holds g_falloffSlot.
BaseShader* g_falloffShader = nullptr;
// The render's frame-sequence start and the viewport drawing each hold the slot from the
// fetch to the free, one after the other; a thread that fetches again keeps its hold.
std::mutex g_falloffSlot;
thread_local bool t_holdsFalloffSlot = false;
}  // namespace

void FetchFalloffShader(const BaseContainer& tagData, BaseDocument* doc) {
  // The lock is taken even when the tag links no shader, so every fetch must be followed by
  // FreeFalloffShader on the same thread.
  if (!t_holdsFalloffSlot) {
    g_falloffSlot.lock();
    t_holdsFalloffSlot = true;
  }
  g_falloffShader = dynamic_cast<BaseShader*>(tagData.GetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, doc));
  if (!g_falloffShader) return;
  const INITRENDERRESULT result = g_falloffShader->InitRender(InitRenderStruct(doc));
  // After a failed InitRender the pointer is cleared, so later samples return 1.0.
  if (result != INITRENDERRESULT::OK) {
#ifndef ORBELO_LEGACY_API
    ConsolePrint("Shader error [%d]", static_cast<int>(result));
#endif
    g_falloffShader = nullptr;
  }
}

void FreeFalloffShader() {
  // Does nothing on a thread that does not hold the slot. FreeRender is called only for a shader
  // whose InitRender succeeded.
  if (!t_holdsFalloffSlot) return;
  if (g_falloffShader) g_falloffShader->FreeRender();
  g_falloffShader = nullptr;
  t_holdsFalloffSlot = false;
  g_falloffSlot.unlock();
}

BaseShader* GetFalloffShader() { return g_falloffShader; }

Float SampleFalloffShader(const BaseContainer& tagData, Vector direction) {
  return SampleFalloffShader(tagData, direction, g_falloffShader);
}

Float SampleFalloffShader(const BaseContainer& tagData, Vector direction, BaseShader* shader) {
  // A value of 1.0 means no falloff. It is returned when there is no shader or when the tag's
  // falloff switch is off.
  if (!shader || !tagData.GetBool(ORBELOTAG_STEREO_FALLOFF)) return 1.0;
  return SampleFalloff(shader, direction, IsDomeFish(tagData), tagData.GetFloat(ORBELOTAG_FISH_FOV));
}

Float SampleFalloff(BaseShader* shader, const Vector& direction, Bool dome, Float fov) {
  // Every direction is turned by the dome turn before the lookup. Dome fisheyes use fisheye uv;
  // other projections use equirectangular uv with v flipped back to polar/π.
  const Vector d = TransformDirection(kDomeTurn, direction);
  Vector uv;
  if (dome) {
    uv = DirectionToFisheyeUV(d, fov);
  } else {
    uv = DirectionToEquirectUV(d);
    uv.y = 1.0 - uv.y;
  }
  // Only the first colour channel is used as the falloff.
  return SampleShaderColor(shader, uv).x;
}

Vector SampleShaderColor(BaseShader* shader, const Vector& uv) {
  // Without a shader the result is white, so the caller's falloff stays at 1.
  if (!shader) return Vector(1.0);
  ChannelData cd;
  // Fills ChannelData for a flat lookup at uv, with fixed normal and delta, at time 0.
  cd.p = uv;
  cd.n = Vector(0.0, 1.0, 0.0);
  cd.d = Vector(1.0);
  cd.t = 0.0;
  cd.texflag = 1;
  cd.vd = nullptr;
  cd.off = 0.0;
  cd.scale = 0.0;
  return shader->Sample(&cd);
}
