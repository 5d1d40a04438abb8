/*
 * Implements the camera tag. Init writes every default into the tag's container, makes sure a
 * document has the plug-in's video post, loads the tag images and sets the tag's expression
 * priority. Each Execute copies host state into the tag: whether the camera carries a protection
 * tag, the camera's stereo mode from the render settings' stereo flag, and the pad vector's z from
 * the projection. It then refreshes the aspect values and labels. UpdateAspectLabels combines the
 * tag's projection and panorama range with the video post's cube layout and stereo output, so a
 * change to either shows in the labels at the next Execute.
 */
#include "OrbeloTag.h"

#include <cmath>

#include "OrbeloIds.h"
#include "OrbeloTagParams.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

// Loads one of the tag's images from the resource folder, reporting a missing or bad file.
void LoadTagImage(BaseBitmap* bitmap, const char* name) {
  const Filename path = GeGetPluginResourcePath() + Filename(name);
  const char* text = path.IsPopulated() ? path.GetStdString().c_str() : "?";
  // A missing file is reported and the bitmap is not touched; a file that exists but fails to load
  // gets a separate line.
  if (!GeFExist(path)) {
    ConsolePrint(">>> ERROR bmp not exist [%s]", text);
    return;
  }
  if (!bitmap || bitmap->Init(path, -1) != IMAGERESULT::OK) ConsolePrint(">>> ERROR loadign bmp [%s]", text);
}

struct AspectTexts {
  Float ratio = 0.0;
  String ratioText;
  String description;
};

// Both spans pass through ClampToInt32 after conversion to degrees, so only the whole-degree
// values must equal 360 and 180.
Bool IsFullPanorama(Float u, Float v) {
  constexpr Float kRadToDeg = 57.295780181884766;
  return ClampToInt32(u * kRadToDeg) == 360 && ClampToInt32(v * kRadToDeg) == 180;
}

// The ratio is width over height of one eye's frame. An unknown projection or cube layout gives a
// zero ratio and empty texts, which Label turns into an empty label.
AspectTexts MonoAspect(const BaseContainer& data, Int32 projection, Int32 layout, Float u, Float v, Bool full) {
  switch (projection) {
    // A custom range of 180 by 90 degrees gives (PI / PI2 * 2) / (PI05 / PI) = 1 / 0.5 = 2.
    case ORBELOTAG_PROJECTION_PANORAMA:
      if (full) return {2.0, "2:1", ""};
      // Equal latitudes leave no height: no ratio rather than an infinite one.
      return {v > 0.0 ? (u / PI2 * 2.0) / (v / PI) : 0.0, "", "(custom)"};
    case ORBELOTAG_PROJECTION_FISH:
      return {1.0, "1:1", ""};
    case ORBELOTAG_PROJECTION_CYLINDRICAL: {
      const Float height = data.GetFloat(ORBELOTAG_CYL_HEIGHT);
      // Circumference over height, scaled by the covered part of a turn: radius 100, height 100
      // and a full turn give about 6.28, half a turn about 3.14; a zero height gives no ratio.
      const Float ratio = height != 0.0 ? (PI2 * data.GetFloat(ORBELOTAG_CYL_RADIUS) / height) *
                                              (data.GetFloat(ORBELOTAG_CYL_FOV) / PI2)
                                        : 0.0;
      return {ratio, "", "(custom)"};
    }
    case ORBELOTAG_PROJECTION_CUBEMAP:
      // The layout comes from the video post's cube layout parameter; only 0 to 6 are known.
      switch (layout) {
        case 0: return {4.0 / 3.0, "4:3", "(cross horizontal)"};
        case 1: return {0.75, "3:4", "(cross vertical)"};
        case 2: return {6.0, "6:1", "(horizontal)"};
        case 3: return {1.5, "3:2", "(horizontal)"};
        case 4: return {1.0 / 6.0, "1:6", "(vertical)"};
        case 5: return {2.0 / 3.0, "2:3", "(vertical)"};
        case 6: return {1.0, "1:1", "(single channel)"};
        default: return {};
      }
    default:
      return {};
  }
}

// Ratio text of a side-by-side frame: the mono text with one side doubled.
String SideBySideText(Int32 projection, Int32 layout, Bool full, Bool topBottom) {
  // Indexed by cube layout 0 to 6, matching the mono cases in MonoAspect. The left-right text
  // doubles the first number and the top-bottom text doubles the second: layout 0 (4:3) becomes
  // 8:3 or 4:6.
  static const char* const kCubeLeftRight[7] = {"8:3", "6:4", "12:1", "6:2", "2:6", "4:3", "2:1"};
  static const char* const kCubeTopBottom[7] = {"4:6", "3:8", "6:2", "3:4", "1:12", "2:6", "1:2"};
  if (projection == ORBELOTAG_PROJECTION_FISH) return topBottom ? "1:2" : "2:1";
  if (projection == ORBELOTAG_PROJECTION_PANORAMA && full) return topBottom ? "1:1" : "4:1";
  if (projection == ORBELOTAG_PROJECTION_CUBEMAP && layout >= 0 && layout <= 6)
    return topBottom ? kCubeTopBottom[layout] : kCubeLeftRight[layout];
  // Custom panorama ranges and cylinders get no ratio text.
  return "";
}

// A zero or negative ratio yields an empty label; this covers unknown layouts, a disabled video
// post and, for the stereo label, stereo rendering switched off.
String Label(const AspectTexts& texts) {
  return texts.ratio > 0.0 ? texts.ratioText + String(" ") + texts.description : String();
}

}  // namespace

NodeData* OrbeloTag::Alloc() { return NewObjClear<OrbeloTag>(); }

Bool OrbeloTag::Init(GeListNode* node) {
  BaseContainer* data = static_cast<BaseList2D*>(node)->GetDataInstance();
  data->SetBool(ORBELOTAG_ENABLE, true);
  data->SetBool(ORBELOTAG_EDITOR_RENDER, true);
  data->SetBool(ORBELOTAG_EDITOR_RENDER_ALT, false);
  data->SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_FISH);
  // Angles are stored in radians: a 180-degree fish field of view, a full 360-degree panorama
  // between latitudes -90 and 90, and a full-turn cylinder.
  data->SetFloat(ORBELOTAG_FISH_FOV, PI);
  data->SetBool(ORBELOTAG_PANO_RANGE, false);
  data->SetFloat(ORBELOTAG_PANO_FOV, PI2);
  data->SetFloat(ORBELOTAG_PANO_LAT_LOW, -PI05);
  data->SetFloat(ORBELOTAG_PANO_LAT_HIGH, PI05);
  data->SetInt32(ORBELOTAG_CYL_VERTICAL, 0);
  data->SetFloat(ORBELOTAG_CYL_FOV, PI2);
  data->SetFloat(ORBELOTAG_CYL_HEIGHT, 100.0);
  data->SetFloat(ORBELOTAG_CYL_RADIUS, 100.0);
  data->SetInt32(ORBELOTAG_PREVIEW_FACE, 5);
  data->SetBool(ORBELOTAG_STEREO, false);
  data->SetFloat(ORBELOTAG_EYE_SEPARATION, 6.5);
  data->SetFloat(ORBELOTAG_ZERO_PARALLAX, 1000.0);
  data->SetInt32(ORBELOTAG_CONVERGENCE, 1);
  data->SetInt32(ORBELOTAG_FISH_TYPE, 0);
  data->SetInt32(ORBELOTAG_STEREO_METHOD, 2);
  data->SetBool(ORBELOTAG_USE_DIRECTION, true);
  data->SetFloat(ORBELOTAG_DIRECTION_PITCH, 0.0);
  data->SetFloat(ORBELOTAG_DIRECTION_HEADING, 0.0);
  data->SetVector(ORBELOTAG_XYPAD, Vector(0.5, 0.5, 0.0));
  data->SetBool(ORBELOTAG_STEREO_FALLOFF, false);
  data->SetFloat(ORBELOTAG_STEREO_FALLOFF_VALUE, 0.5);
  data->SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, nullptr);
  data->SetBool(ORBELOTAG_VP_SWITCH, false);
  data->SetInt32(ORBELOTAG_VP_VALUE, 0);

  // Init fails when no video post can be found or inserted. Without a node document the active
  // document is used, which is why the create command makes its document active while it allocates
  // the tag.
  if (!GetOrAddVideoPost(nullptr, true)) return false;

  // Image load failures only print a line; Init still succeeds.
  LoadTagImage(icons[0], "orbelotag_off.tif");
  LoadTagImage(icons[1], "orbelotag.tif");
  constexpr const char* kSideImages[6] = {"side_F.png", "side_B.png", "side_L.png",
                                          "side_R.png", "side_U.png", "side_D.png"};
  for (Int32 j = 0; j < 6; ++j) LoadTagImage(sideImages[j], kSideImages[j]);

  GeData priority;
  auto* atom = static_cast<C4DAtom*>(node);
  // The priority is read into a GeData, changed through its priority data and written back; when
  // the read fails, the priority stays as it was.
  if (atom->GetParameter(DescID(HOST_EXPRESSION_PRIORITY), priority, DESCFLAGS_GET::NONE)) {
    if (auto* pd = static_cast<PriorityData*>(priority.GetCustomDataType(HOST_DTYPE_PRIORITY)))
      pd->SetPriorityValue(PRIORITYVALUE_CAMERADEPENDENT, GeData(Int32(1)));
    atom->SetParameter(DescID(HOST_EXPRESSION_PRIORITY), priority, DESCFLAGS_SET::NONE);
  }
  return true;
}

void OrbeloTag::Free(GeListNode*) {}

EXECUTIONRESULT OrbeloTag::Execute(BaseTag* tag, BaseDocument*, BaseObject* op, BaseThread*, Int32, EXECUTIONFLAGS) {
  BaseContainer* data = tag->GetDataInstance();
  if (op) {
    // The flag is rewritten only when the camera's protection state differs from it.
    const Bool protectedCamera = op->GetTag(Tprotection) != nullptr;
    if (data->GetBool(ORBELOTAG_PROTECT_CAMERA) != protectedCamera)
      data->SetBool(ORBELOTAG_PROTECT_CAMERA, protectedCamera);

    BaseContainer* cameraData = op->GetDataInstance();
    const Int32 mode = cameraData->GetInt32(HOST_CAMERA_STEREO_MODE);
    // The camera's stereo mode follows the render settings of the tag's document: 1 while stereo
    // rendering is on, 0 otherwise, written only on a change.
    if (IsStereoRendering(tag)) {
      if (mode != 1) cameraData->SetInt32(HOST_CAMERA_STEREO_MODE, 1);
    } else if (mode != 0) {
      cameraData->SetInt32(HOST_CAMERA_STEREO_MODE, 0);
    }
  }
  Vector pad = data->GetVector(ORBELOTAG_XYPAD);
  // The pad vector's z is 1 for the fish projection and 0 for any other; x and y keep their
  // values.
  pad.z = data->GetInt32(ORBELOTAG_PROJECTION) == ORBELOTAG_PROJECTION_FISH ? 1.0 : 0.0;
  data->SetVector(ORBELOTAG_XYPAD, pad);
  UpdateAspectLabels(tag);
  return EXECUTIONRESULT::OK;
}

// Looks in the given document, then the tag's own, then the active one. A missing post is inserted
// into that document's active render data only when create is set; otherwise, or when allocation
// fails, the result is null.
BaseVideoPost* OrbeloTag::GetOrAddVideoPost(BaseDocument* doc, Bool create) {
  if (!doc && Node()) doc = Node()->GetDocument();
  if (!doc) doc = GetActiveDocument();
  if (!doc) return nullptr;
  RenderData* rd = doc->GetActiveRenderData();
  if (!rd) return nullptr;
  for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) {
    if (vp->GetType() == ID_ORBELOVP) return vp;
  }
  if (!create) return nullptr;
  BaseVideoPost* vp = BaseVideoPost::Alloc(ID_ORBELOVP);
  if (!vp) return nullptr;
  rd->InsertVideoPost(vp, nullptr);
  return vp;
}

// A null node falls back to the tag itself; without a document or render data the answer is false.
Bool OrbeloTag::IsStereoRendering(GeListNode* node) {
  if (!node) node = Node();
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  return rd ? rd->GetData().GetBool(HOST_RENDER_STEREO) : false;
}

void OrbeloTag::UpdateAspectLabels(GeListNode* node) {
  if (!node) node = Node();
  if (!node) return;
  // Passing true lets a label update insert the video post when it is missing.
  BaseVideoPost* vp = GetOrAddVideoPost(node ? node->GetDocument() : nullptr, true);
  if (!vp) return;
  BaseContainer* data = static_cast<BaseList2D*>(node)->GetDataInstance();
  // A disabled video post leaves both ratios at zero and both labels empty.
  const Bool disabled = vp->GetBit(BIT_VPDISABLED);
  const BaseContainer* vpData = vp->GetDataInstance();

  const Bool range = data->GetBool(ORBELOTAG_PANO_RANGE);
  const Float u = range ? data->GetFloat(ORBELOTAG_PANO_FOV) : PI2;
  // The vertical span is the distance between the latitudes, so -90 to 90 gives PI; without a
  // range the full 360 by 180 is used. The span is also stored for the tag.
  const Float v = range ? -data->GetFloat(ORBELOTAG_PANO_LAT_LOW) + data->GetFloat(ORBELOTAG_PANO_LAT_HIGH) : PI;
  data->SetFloat(ORBELOTAG_PANO_VFOV, v);
  const Bool full = IsFullPanorama(u, v);

  const Int32 projection = data->GetInt32(ORBELOTAG_PROJECTION);
  const Int32 layout = vpData->GetInt32(ORBELOVP_CUBE_LAYOUT);
  AspectTexts mono;
  AspectTexts stereo;
  if (!disabled) mono = MonoAspect(*data, projection, layout, u, v, full);

  // The stereo check reads the active document's render settings, whereas IsStereoRendering reads
  // the tag's own document.
  BaseDocument* active = GetActiveDocument();
  RenderData* activeRd = active ? active->GetActiveRenderData() : nullptr;
  if (!disabled && activeRd && activeRd->GetData().GetBool(HOST_RENDER_STEREO)) {
    const Int32 output = vpData->GetInt32(ORBELOVP_STEREO_OUTPUT);
    const Int32 orientation = vpData->GetInt32(ORBELOVP_SBS_ORIENTATION);
    if (output == ORBELOVP_STEREO_SIDE_BY_SIDE && (orientation == 0 || orientation == 1)) {
      const Bool topBottom = orientation == 1;
      // Side by side doubles the ratio for left-right and halves it for top-bottom: a full 2:1
      // panorama becomes 4 (4:1) or 1 (1:1).
      stereo = {mono.ratio * (topBottom ? 0.5 : 2.0), SideBySideText(projection, layout, full, topBottom),
                topBottom ? "(vertical)" : "(horizontal)"};
    } else if (output == ORBELOVP_STEREO_SINGLE_EYE) {
      stereo = {mono.ratio, mono.ratioText, "(single channel)"};
    } else {
      // Any other output, and side by side with an orientation other than 0 or 1, keeps the mono
      // ratio and text, marked as merged.
      stereo = {mono.ratio, mono.ratioText, "(merged)"};
    }
  }
  data->SetFloat(ORBELOTAG_ASPECT, mono.ratio);
  data->SetFloat(ORBELOTAG_STEREO_ASPECT, stereo.ratio);
  data->SetString(ORBELOTAG_ASPECT_LABEL, Label(mono));
  data->SetString(ORBELOTAG_STEREO_ASPECT_LABEL, Label(stereo));
}

// The info flags differ between the two API builds; the tag is registered with its icon and the
// description name OrbeloTag.
Bool RegisterOrbeloTag() {
#ifdef ORBELO_LEGACY_API
  constexpr Int32 kInfo = 9;
#else
  constexpr Int32 kInfo = 265;
#endif
  AutoBitmap icon(GeGetPluginResourcePath() + Filename("orbelotag.tif"), 1.0);
  return RegisterTagPlugin(ID_ORBELOTAG, GeLoadString(IDS_ORBELOTAG), kInfo, OrbeloTag::Alloc, String("OrbeloTag"),
                           icon, 0);
}
