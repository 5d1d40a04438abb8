// The rays of a pass: what each pass works out once, the mapping of a pixel to its direction and
// the per-pixel masking.
#include <cmath>

#include "OrbeloVP.h"
#include "OrbeloTagParams.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

// The renderer's quarter turn about X: after it +Z is the camera's forward axis, +Y its up axis.
const Matrix kQuarterTurn = MatrixRotX(PI05);

Bool TurnsUV(const ImageArea& area) {
  return area.flipX || area.flipY || area.rotation == 90 || area.rotation == 180 || area.rotation == 270;
}

// A quarter turn makes u follow the row and v the column.
Bool SwapsUV(const ImageArea& area) { return area.rotation == 90 || area.rotation == 270; }

// The terms of the whole pixel at a sample position of the pass's area, or none.
const PixelAxisTerms* WholePixel(const std::vector<PixelAxisTerms>& terms, Int32 first, Float at) {
  const auto pixel = static_cast<Int32>(at);
  if (static_cast<Float>(pixel) != at) return nullptr;
  const auto i = static_cast<size_t>(static_cast<Int64>(pixel) - first);
  return i < terms.size() ? &terms[i] : nullptr;
}

}  // namespace

void OrbeloVP::PrepareRays() {
  PassRays& r = rays;
  const AreaRect& area = workingArea;
  r.left = std::ceil(area.xy1.x) - 0.5;
  r.right = std::floor(area.xy2.x) + 0.5;
  r.top = std::ceil(area.xy1.y) - 0.5;
  r.bottom = std::floor(area.xy2.y) + 0.5;
  r.uvOrigin = Vector(area.xy1.x, area.xy1.y, 0.0);
  r.uvScale = Vector(area.width > 1 ? 1.0 / static_cast<Float>(area.width - 1) : 0.0,
                     area.height > 1 ? 1.0 / static_cast<Float>(area.height - 1) : 0.0, 0.0);
  r.uvBase = Vector(area.width > 1 ? 0.0 : 0.5, area.height > 1 ? 0.0 : 0.5, 0.0);

  const Float m = uvMargin;
  r.uvLow = Vector(-(pixelStep.x * m), -(pixelStep.y * m), 0.0);
  r.uvHigh = Vector(1.0 + pixelStep.x * m, 1.0 + pixelStep.y * m, 0.0);
  r.shiftUV = stereoShift != 0 && stereo;
  r.uvShift = stereoShift * (currentEye.face == 0 ? -0.5 : 0.5) * pixelStep.x;
  r.turnUV = TurnsUV(currentFace) || TurnsUV(currentEye);
  r.fishClip = outsideMode != ORBELOVP_OUTSIDE_NONE;
  r.fishTurn = stereo && domeFish;
  r.uSpan = uMax - uMin;
  r.vSpan = vMax - vMin;

  // A horizontal cylinder looks along the equator, a vertical one along a fixed longitude;
  // its rays leave from a line of the cylinder's height.
  const Float h = cylinderHeight;
  if (verticalCylinder) {
    const Float longitude = PI2 * ((1.0 - 0.5) - 0.25);
    r.fixedSin = std::sin(longitude);
    r.fixedCos = std::cos(longitude);
    r.cylinderStart = 2.0 * uMin;
    r.cylinderSpan = 2.0 * uMax - 2.0 * uMin;
    r.heightStart = -h * 0.5;
    r.heightSpan = h * 0.5 - (-h * 0.5);
  } else {
    const Float latitude = PI * 0.5;
    r.fixedSin = std::sin(latitude);
    r.fixedCos = std::cos(latitude);
    r.heightStart = h * 0.5;
    r.heightSpan = (-h * 0.5) - h * 0.5;
  }

  PrepareWholePixels();

  r.camera = camera ? camera->GetMg() : Matrix();
  if (stereo) r.eye = PrepareStereoEye(r.camera, currentEye, stereoMethod, domeFish, zeroParallax, eyeSeparation);
  r.falloffFov = tagData ? tagData->GetFloat(ORBELOTAG_FISH_FOV) : 0.0;
  r.blackOutside = editorRender || (isFish && outsideMode == ORBELOVP_OUTSIDE_BLACK);
}

void OrbeloVP::PrepareWholePixels() {
  PassRays& r = rays;
  r.columns.clear();
  r.rows.clear();
  if (!isPanorama || isFish || SwapsUV(currentFace) || SwapsUV(currentEye)) return;
  const Float firstX = r.left + 0.5;
  const Float firstY = r.top + 0.5;
  // Each axis through the same steps as a ray of that pixel; the other axis stays inside the
  // area, where no uv lies beyond the margin.
  for (Float x = firstX; x < r.right && firstY < r.bottom; x += 1.0) {
    Vector uv = SampleUV(x, firstY);
    ShiftAndTurnUV(uv);
    MapPanoramaRange(uv);
    const Float lambda = EquirectLongitude(uv.x);
    r.columns.push_back({uv.x, std::cos(lambda), std::sin(lambda)});
  }
  for (Float y = firstY; y < r.bottom && firstX < r.right; y += 1.0) {
    Vector uv = SampleUV(firstX, y);
    ShiftAndTurnUV(uv);
    MapPanoramaRange(uv);
    const Float theta = EquirectPolar(uv.y);
    r.rows.push_back({uv.y, std::cos(theta), std::sin(theta)});
  }
  r.firstColumn = static_cast<Int32>(firstX);
  r.firstRow = static_cast<Int32>(firstY);
}

Vector OrbeloVP::SampleUV(Float x, Float y) const {
  const PassRays& r = rays;
  return {(x - r.uvOrigin.x) * r.uvScale.x + r.uvBase.x, (y - r.uvOrigin.y) * r.uvScale.y + r.uvBase.y, 0.0};
}

Bool OrbeloVP::ShiftAndTurnUV(Vector& uv) const {
  const PassRays& r = rays;
  if (uv.x < r.uvLow.x || uv.x > r.uvHigh.x || uv.y < r.uvLow.y || uv.y > r.uvHigh.y) return false;

  if (r.shiftUV) {
    uv.x += r.uvShift;
    if (uv.x < 0.0) {
      uv.x += 1.0;
    } else if (uv.x > 1.0) {
      uv.x -= 1.0;
    }
  }
  if (r.turnUV) {
    uv = currentFace.TransformUV(uv);
    uv = currentEye.TransformUV(uv);
  }
  return true;
}

void OrbeloVP::MapPanoramaRange(Vector& uv) const {
  if (!partialPanorama) return;
  const PassRays& r = rays;
  uv.x = uv.x * r.uSpan + uMin;
  uv.y = 1.0 - ((1.0 - uv.y) * r.vSpan + vMin);
}

Vector OrbeloVP::MapUVToDirection(Vector& uv) const {
  const PassRays& r = rays;
  if (!ShiftAndTurnUV(uv)) return {};
  if (isFish) {
    Vector d = FisheyeUVToDirection(uv, angularExtent, r.fishClip);
    if (r.fishTurn) d = kQuarterTurn.sqmat * d;
    return d;
  }
  if (isPanorama) {
    MapPanoramaRange(uv);
    return kQuarterTurn.sqmat * EquirectUVToDirection(uv);
  }
  if (isCylindrical) {
    // The equirectangular direction with one of its angles fixed.
    if (verticalCylinder) {
      uv.y = (uv.y * r.cylinderSpan + r.cylinderStart) - 0.5;
      const Float theta = PI * uv.y;
      const Float s = std::sin(theta);
      return kQuarterTurn.sqmat * Vector(s * r.fixedCos, -(s * r.fixedSin), std::cos(theta));
    }
    uv.x = uv.x * r.uSpan + uMin;
    const Float lambda = PI2 * ((1.0 - uv.x) - 0.25);
    return kQuarterTurn.sqmat * Vector(r.fixedSin * std::cos(lambda), -(r.fixedSin * std::sin(lambda)), r.fixedCos);
  }
  if (isCubeMap) return kQuarterTurn.sqmat * CubeFaceDirection(currentFace.face, uv);
  return {};
}

void OrbeloVP::CreateRay(Ray* dst, Float x, Float y) {
  if (!active || !dst) return;
  const PassRays& r = rays;
  // Samples outside the area (half of each side-by-side pass) leave before the work of a ray
  // sets up its frame.
  if (!(x >= r.left && x < r.right && y >= r.top && y < r.bottom)) {
    *dst = Ray();
    return;
  }
  CreateAreaRay(dst, x, y);
}

// Flattened: the mapping and the vector arithmetic stay in registers, not on the stack.
[[gnu::flatten, gnu::noinline]] void OrbeloVP::CreateAreaRay(Ray* dst, Float x, Float y) const {
  const PassRays& r = rays;
  const PixelAxisTerms* column = r.columns.empty() ? nullptr : WholePixel(r.columns, r.firstColumn, x);
  const PixelAxisTerms* row = column ? WholePixel(r.rows, r.firstRow, y) : nullptr;
  Vector uv;
  Vector d;
  if (row) {
    // EquirectUVToDirection of the pixel's terms.
    uv = Vector(column->uv, row->uv, 0.0);
    d = kQuarterTurn.sqmat * Vector(row->sine * column->cosine, -(row->sine * column->sine), row->cosine);
  } else {
    uv = SampleUV(x, y);
    d = MapUVToDirection(uv);
  }
  if (d.IsZero()) {
    *dst = Ray();
    return;
  }
  Vector o;
  if (isCylindrical) {
    if (verticalCylinder) {
      o.x = uv.x * r.heightSpan + r.heightStart;
    } else {
      o.y = uv.y * r.heightSpan + r.heightStart;
    }
  }
  if (!stereo) {
    dst->p = isCylindrical ? r.camera.off + r.camera.sqmat * o : r.camera.off;
    dst->v = r.camera.sqmat * d;
    return;
  }
  const Float f = falloffShader ? SampleFalloff(falloffShader, d, domeFish, r.falloffFov) : 1.0;
  const Vector origin = StereoEyeOrigin(r.eye, d, f);
  Vector v = d;
  if (r.eye.converge && f > 0.0) {
    const StereoEyePlacement eye = ConvergeStereoEye(r.eye, d, origin);
    if (eye.angle != 0.0) {
      const Vector k = eye.axis.GetNormalized();
      if (!k.IsZero()) {
        const Float c = std::cos(-eye.angle);
        const Float s = std::sin(-eye.angle);
        v = TurnAboutAxis(d, k, c, s);
        if (isCylindrical) o = TurnAboutAxis(o, k, c, s);
      }
    }
  }
  dst->p = isCylindrical ? origin + r.eye.eyeAxes * o : origin;
  dst->v = r.eye.eyeAxes * v;
}

void OrbeloVP::ExecutePixel(BaseVideoPost*, PixelPost* pp, Int32 x, Int32, Int32) {
  // Most passes mask nothing: that answer first, as the hook runs for every pixel.
  if (!rays.blackOutside || !active || !pp || !pp->col) return;
  const Vector uv = currentEye.rect.PixelToUV(x, pp->line);
  const Bool outsideCrop = editorRender && (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0);
  const Bool outsideDisc = isFish && outsideMode == ORBELOVP_OUTSIDE_BLACK && IsOutsideFisheyeDisc(uv);
  if (!outsideCrop && !outsideDisc) return;
  pp->col[0] = 0.0f;
  pp->col[1] = 0.0f;
  pp->col[2] = 0.0f;
  if (pp->cpp > 3) pp->col[3] = 1.0f;
}
