// The camera tag's viewport drawing: the projection gizmo around the camera and, in stereo,
// where the two eyes stand for the chosen viewing direction.
#include "OrbeloTag.h"
#include "OrbeloTagParams.h"
#include "OrbeloVP.h"
#include "utilities.h"

namespace {

// Gizmo size for every shape but the cylinder, which uses its own radius.
constexpr Float kGizmoRadius = 70.0;
constexpr Vector kGizmoColor{0.8, 0.7, 0.0};
constexpr Vector kWhite{1.0, 1.0, 1.0};
constexpr Vector kEyeColor[2] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 1.0}};
constexpr Vector kMarkerSize{5.0, 5.0, 5.0};
// An extra draw parameter that is saved before drawing and restored afterwards, along with the
// line width.
constexpr Int32 kDrawParameterKept = 2;

#ifdef ORBELO_LEGACY_API
constexpr Int32 kCubeSurfaceTransparency = -240;
#else
constexpr Int32 kCubeSurfaceTransparency = 240;
#endif

void SetLineWidth(BaseDraw* bd, Int32 width) { bd->SetDrawParam(DRAW_PARAMETER_LINEWIDTH, GeData(width)); }

// A sphere at the origin of the current frame and a short line along the viewing direction.
void DrawMarker(BaseDraw* bd, const Vector& color, const Vector& direction) {
  bd->SetPen(color);
  bd->DrawSphere(Vector(), kMarkerSize, color, false);
  SetLineWidth(bd, 5);
  // The aim line is 20 long along direction and unclipped; its width of 5 stays set until the
  // caller changes it.
  bd->DrawLine(Vector(), direction * 20.0, NOCLIP_D);
}

// Builds and draws the wire and the transparent surface; answers the gizmo's radius.
Float DrawGizmo(BaseDraw* bd, BaseObject* op, const BaseContainer& c, GizmoLines& gizmo) {
  const Int32 projection = c.GetInt32(ORBELOTAG_PROJECTION);
  Float radius = kGizmoRadius;
  Matrix m = op->GetMg();
  // Panorama and cylinder lists are turned a quarter turn about X into the camera frame, and a
  // vertical cylinder a further quarter turn about Y. Cube maps build nothing here.
  switch (projection) {
    case ORBELOTAG_PROJECTION_FISH:
      // The fisheye band runs from PI/2 minus half the field of view up to the pole; a field of
      // view of PI gives a hemisphere from 0 to PI/2.
      gizmo.BuildSphereBand(kGizmoRadius, PI2, PI05 - c.GetFloat(ORBELOTAG_FISH_FOV) * 0.5, PI05, kGizmoColor);
      break;
    case ORBELOTAG_PROJECTION_PANORAMA:
      if (c.GetBool(ORBELOTAG_PANO_RANGE)) {
        gizmo.BuildSphereBand(kGizmoRadius, c.GetFloat(ORBELOTAG_PANO_FOV), c.GetFloat(ORBELOTAG_PANO_LAT_LOW),
                              c.GetFloat(ORBELOTAG_PANO_LAT_HIGH), kGizmoColor);
      } else {
        gizmo.BuildSphereBand(kGizmoRadius, PI2, -PI05, PI05, kGizmoColor);
      }
      m = m * MatrixRotX(PI05);
      break;
    case ORBELOTAG_PROJECTION_CYLINDRICAL:
      radius = c.GetFloat(ORBELOTAG_CYL_RADIUS);
      gizmo.BuildCylinder(radius, c.GetFloat(ORBELOTAG_CYL_FOV), c.GetFloat(ORBELOTAG_CYL_HEIGHT), kGizmoColor);
      m = m * MatrixRotX(PI05);
      if (c.GetInt32(ORBELOTAG_CYL_VERTICAL) == 1) m = m * MatrixRotY(PI05);
      break;
    default:
      break;
  }
  const Bool cube = projection == ORBELOTAG_PROJECTION_CUBEMAP;
  bd->SetMatrix_Matrix(op, m);
  bd->SetTransparency(0);
  // The opaque wire is drawn with depth testing; then depth is switched off and the surface is
  // drawn transparent over it.
  if (cube) {
    bd->DrawBox(Matrix(), kGizmoRadius, kGizmoColor, true);
  } else {
    gizmo.DrawLines(bd);
  }
  bd->SetDepth(false);
  if (cube) {
    bd->SetTransparency(kCubeSurfaceTransparency);
    bd->DrawBox(Matrix(), kGizmoRadius, kGizmoColor, false);
  } else {
    bd->SetTransparency(-240);
    gizmo.DrawPolygons(bd);
  }
  bd->SetTransparency(0);
  // The draw matrix and transparency return to their defaults so later drawing is not transformed.
  bd->SetMatrix_Matrix(nullptr, Matrix());
  return radius;
}

// The camera marker, the aim line and, with two stereo cameras of the video post, each
// eye as the renderer places it for a ray along the chosen direction.
void DrawStereoEyes(BaseDraw* bd, BaseTag* tag, BaseObject* op, BaseVideoPost* vp, Float radius) {
  const BaseContainer& c = *tag->GetDataInstance();
  BaseDocument* doc = tag->GetDocument();
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  auto* vpData = vp ? static_cast<OrbeloVP*>(vp->GetNodeData()) : nullptr;

  const Vector q = LatLongToDirection(c.GetFloat(ORBELOTAG_DIRECTION_PITCH), c.GetFloat(ORBELOTAG_DIRECTION_HEADING));
  // The direction's components are cycled into the camera's axes (q.y to x, q.z to y, q.x to z)
  // before normalizing.
  const Vector d(q.y, q.z, q.x);
  const Vector l = d.GetNormalized();
  const Int32 method = GetStereoMethod(c);
  const Bool dome = IsDomeFish(c);
  const Matrix mg = op->GetMg();
  // A dome fisheye is drawn in a frame turned a quarter turn about X.
  const Matrix frame = dome ? mg * MatrixRotX(-PI05) : mg;
  bd->SetMatrix_Matrix(op, frame);
  DrawMarker(bd, kWhite, l);

  const Float separation = c.GetFloat(ORBELOTAG_EYE_SEPARATION);
  // Zero parallax counts only with a positive eye separation and convergence on; otherwise 0
  // leaves out its line and ticks.
  const Float zeroParallax =
      separation > 0.0 && c.GetInt32(ORBELOTAG_CONVERGENCE) != 0 ? c.GetFloat(ORBELOTAG_ZERO_PARALLAX) : 0.0;
  if (zeroParallax > 0.0) {
    SetLineWidth(bd, 1);
    bd->DrawLine(Vector(), l * zeroParallax, NOCLIP_D);
  }

  // The falloff shader is fetched, sampled once along the direction and freed again; a falloff of
  // 0 or less skips both eyes.
  FetchFalloffShader(c, doc);
  const Float falloff = SampleFalloffShader(c, d);
  FreeFalloffShader();

  // Eyes are drawn only when the video post reports at least two stereo cameras, and never more
  // than two.
  const Int32 cameras = vpData ? vpData->StereoGetCameraCountRenderer(vp, doc, rd) : 0;
  for (Int32 i = 0; i < 2 && cameras >= 2 && falloff > 0.0; ++i) {
    StereoCameraInfo info;
    vpData->StereoGetCameraInfo(vp, doc, bd, rd, i, info);
    Vector aim;
    Vector axis;
    const Matrix eye = StereoEyeMatrix(op, info, l, method, dome, zeroParallax, separation, falloff, aim, axis);
    // The distance from the eye to the world aim point, used as the length of that eye's line.
    const Float sight = (mg * aim - eye.off).GetLength();
    bd->SetMatrix_Matrix(op, eye);
    DrawMarker(bd, kEyeColor[i], l);
    if (zeroParallax > 0.0) {
      SetLineWidth(bd, 1);
      bd->DrawLine(Vector(), l * sight, NOCLIP_D);
      // A tick from the eye's axis, turned a quarter turn about the aim vector, marks the aim
      // point at half the gizmo radius: 35 for the default 70.
      const Vector tick = (RotAxisToMatrix(aim, PI05) * axis).GetNormalized();
      bd->SetMatrix_Matrix(op, frame);
      bd->SetPen(kWhite);
      SetLineWidth(bd, 1);
      bd->DrawLine(aim, aim + tick * (radius * 0.5), NOCLIP_D);
    }
  }
}

}  // namespace

Bool OrbeloTag::Draw(BaseTag* tag, BaseObject* op, BaseDraw* bd, BaseDrawHelp*) {
  // Draws only in the object pass, only for an enabled tag, and not when the view has a camera
  // link.
  if (bd->GetDrawPass() != DRAWPASS::OBJECT) return true;
  const BaseContainer& c = *tag->GetDataInstance();
  BaseDocument* doc = tag->GetDocument();
  if (!c.GetBool(ORBELOTAG_ENABLE)) return true;
  if (bd->HasCameraLink()) return true;

  // The line width and the kept parameter are saved because the helpers change them. They are
  // restored before returning, together with depth testing, which DrawGizmo switched off.
  const GeData lineWidth = bd->GetDrawParam(DRAW_PARAMETER_LINEWIDTH);
  const GeData kept = bd->GetDrawParam(kDrawParameterKept);
  bd->SetPen(kGizmoColor);
  const Float radius = DrawGizmo(bd, op, c, gizmo);
  if (IsStereoRendering(tag) && c.GetBool(ORBELOTAG_USE_DIRECTION))
    DrawStereoEyes(bd, tag, op, GetOrAddVideoPost(doc, true), radius);
  bd->SetDrawParam(DRAW_PARAMETER_LINEWIDTH, lineWidth);
  bd->SetDrawParam(kDrawParameterKept, kept);
  bd->SetDepth(true);
  return true;
}
