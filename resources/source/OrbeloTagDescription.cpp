// The camera tag in the attribute manager: its messages (buttons, post-set reactions, the
// falloff bitmap, the icon), the mirrored parameters, the description and the enabling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "DescriptionHelpers.h"
#include "OrbeloIds.h"
#include "OrbeloTag.h"
#include "OrbeloTagParams.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

// The host camera's setting that every preset but the cube map switches off.
constexpr Int32 kPresetCameraSwitch = 1007;
// The question, when the resource's text is no format of the expected arguments.
constexpr const char* kDefaultQuestion = "Change the render resolution from %d x %d (aspect %.3f) to %d x %d (aspect %.3f)?";
// The question buffer; std::snprintf cuts a longer text at this size minus one byte and keeps the
// terminator.
constexpr size_t kQuestionSize = 1008;

// Casts node to a BaseList2D and returns its own container, so writes through it go straight into
// the node.
BaseContainer* DataOf(GeListNode* node) { return static_cast<BaseList2D*>(node)->GetDataInstance(); }

// The object the tag sits on; each caller here checks the result for null.
BaseObject* CameraOf(GeListNode* node) { return static_cast<BaseTag*>(node)->GetObject(); }

// A missing video post counts as disabled, so the tag's controls grey out the same way in both
// cases.
Bool IsDisabled(const BaseVideoPost* vp) { return !vp || vp->GetBit(BIT_VPDISABLED); }

// True when format takes exactly two ints, a double, two ints and a double, in that order,
// with no conversion that reads anything else (no '*', no length modifiers, no %n or %s).
Bool IsQuestionFormat(const std::string& format) {
  // The kind each conversion must have, in turn: 'i' for an integer, 'f' for a floating value.
  static constexpr char kExpected[] = "iifiif";
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // A second '%' right after the first is a literal percent sign and takes no argument.
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0123456789.").find(format[i]) != std::string_view::npos) ++i;
    // A '%' at the very end of the text, or a seventh conversion, rejects it.
    if (i == format.size() || next == 6) return false;
    const char c = format[i];
    // d and i map to 'i', and f, F, e, E, g and G map to 'f'; any other letter, such as s, n or a
    // length modifier, gets 0 and fails the comparison. Example: the default question yields i, i,
    // f, i, i, f and passes, while "%d x %s" stops at the s.
    const char kind = (c == 'd' || c == 'i') ? 'i' : std::string_view("fFeEgG").find(c) != std::string_view::npos ? 'f' : 0;
    if (kind != kExpected[next++]) return false;
  }
  // Exactly six conversions are needed, so a text with fewer also falls back to the default
  // question.
  return next == 6;
}

// Finite, positive and within Int32 range: NaN fails the first test, and zero or negative sizes
// fail the second.
Bool IsPositiveSize(Float v) { return std::isfinite(v) && v > 0.0 && v <= Float(std::numeric_limits<Int32>::max()); }

// The resolution buttons: the render size of the active document fitted to the tag's ratio,
// after the user agrees.
void SetResolution(const BaseContainer& tagData, Int32 button) {
  BaseDocument* doc = GetActiveDocument();
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  if (!rd) return;
  BaseContainer* settings = rd->GetDataInstance();
  const Float w = settings->GetFloat(HOST_RENDER_WIDTH);
  const Float h = settings->GetFloat(HOST_RENDER_HEIGHT);
  // The target ratio is the stereo aspect when the render settings are stereoscopic, and the plain
  // aspect otherwise.
  const Float t = settings->GetBool(HOST_RENDER_STEREO) ? tagData.GetFloat(ORBELOTAG_STEREO_ASPECT)
                                                        : tagData.GetFloat(ORBELOTAG_ASPECT);
  Float newWidth = w;
  Float newHeight = h;
  const Bool valid = IsPositiveSize(w) && IsPositiveSize(h) && std::isfinite(t) && t > 0.0;
  if (valid) {
    // Set Height keeps the width and derives the height; Set Width does the reverse. Both round
    // half up. Example: 1920 x 1080 with ratio 2.0 gives a height of trunc(960.5) = 960, or a
    // width of trunc(2160.5) = 2160.
    if (button == ORBELOTAG_SET_HEIGHT) {
      newHeight = std::trunc(w / t + 0.5);
    } else {
      newWidth = std::trunc(h * t + 0.5);
    }
  }
  // The current ratio is compared exactly with the target. An unchanged ratio, bad input or a
  // rounded size under one pixel only shows the same-size notice and changes nothing.
  const Float c = valid ? w / h : 0.0;
  if (!valid || c == t || !IsPositiveSize(newWidth) || !IsPositiveSize(newHeight) || newWidth < 1.0 ||
      newHeight < 1.0) {
    GeOutString(GeLoadString(IDS_SETRES_SAME), GEMB::OK);
    return;
  }
  const std::string resource = GeLoadString(IDS_SETRES_QUESTION).GetStdString();
  // The translated resource text is used as the format only when it has the six expected
  // conversions; otherwise the built-in question is used.
  const char* format = IsQuestionFormat(resource) ? resource.c_str() : kDefaultQuestion;
  char question[kQuestionSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The arguments follow the order IsQuestionFormat checks: current width, height and ratio, then
  // new width, new height and the target ratio.
  std::snprintf(question, sizeof(question), format, ClampToInt32(w), ClampToInt32(h), c, ClampToInt32(newWidth),
                ClampToInt32(newHeight), t);
#pragma GCC diagnostic pop
  // Any answer but Yes leaves the render settings untouched.
  if (GeOutString(String(question), GEMB::YESNO | GEMB::ICONQUESTION) != GEMB_R::V_YES) return;
#ifndef ORBELO_LEGACY_API
  ConsolePrint("SET RES [%d,%d] > [%d,%d] aspect [%.3f]", ClampToInt32(w), ClampToInt32(h), ClampToInt32(newWidth),
               ClampToInt32(newHeight), c);
#endif
  // The sizes are written only after consent. Then the render data is told it changed, and a
  // global event refreshes the interface.
  settings->SetFloat(HOST_RENDER_WIDTH, newWidth);
  settings->SetFloat(HOST_RENDER_HEIGHT, newHeight);
  rd->Message(HOST_MSG_CHANGE);
  EventAdd(0);
}

void SetProtection(BaseObject* camera, Bool on) {
  if (!camera) return;
  BaseTag* protection = camera->GetTag(Tprotection);
  // The existing tag is checked first, so switching on twice inserts no second protection tag, and
  // switching off with none does nothing.
  if (on && !protection) {
    camera->InsertTag(BaseTag::Alloc(Tprotection), nullptr);
  } else if (!on && protection) {
    BaseTag::Free(protection);
  }
}

void ApplyPreset(BaseContainer& data, BaseVideoPost* vp, BaseObject* camera) {
  const Int32 preset = data.GetInt32(ORBELOTAG_PRESET);
  // The little-planet preset also clears the video post's outside mode, but only when a video post
  // exists.
  if (preset == ID_ORBELOCREATE_LITTLEPLANET && vp)
    vp->GetDataInstance()->SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_NONE);
  if (preset != ID_ORBELOCREATE_CUBEMAP && camera) camera->GetDataInstance()->SetBool(kPresetCameraSwitch, false);
}

// Pitch and heading of the point picked on the XY pad.
void ConvertPadDirection(BaseContainer& data) {
  // fish and dome choose which inverse mapping turns the pad point back into a direction.
  const Bool fish = data.GetInt32(ORBELOTAG_PROJECTION) == ORBELOTAG_PROJECTION_FISH;
  const Bool dome = IsDomeFish(data);
  Vector pad = data.GetVector(ORBELOTAG_XYPAD);
  Vector d;
  // (-1, -1) marks an unset pad. It is moved to the centre, or to the top edge for a dome fisheye,
  // and d stays the zero vector, so pitch and heading both come out as 0.
  if (pad.x == -1.0 && pad.y == -1.0) {
    pad.x = 0.5;
    pad.y = dome ? 1.0 : 0.5;
    data.SetVector(ORBELOTAG_XYPAD, pad);
  } else if (fish) {
    // Fisheye directions are turned a quarter turn about Z, and non-dome ones a further quarter
    // turn about Y, into the frame the angles are read from.
    d = MatrixRotZ(-PI05) * FisheyeUVToDirection(pad, data.GetFloat(ORBELOTAG_FISH_FOV), false);
    if (!dome) d = MatrixRotY(-PI05) * d;
  } else {
    d = MatrixRotZ(-PI05) * EquirectUVToDirection(pad);
  }
  // Heading comes from the direction's X and Y. After wrapping, values above PI lose a full turn,
  // so 3PI/2 becomes -PI/2.
  Float heading = WrapAngle(std::atan2(d.y, d.x));
  if (heading > PI) heading -= PI2;
  // Pitch is the arcsine of Z, clamped at the poles because rounding can push Z just past ±1,
  // where asin is undefined.
  const Float pitch = d.z >= 1.0 ? PI05 : d.z <= -1.0 ? -PI05 : std::asin(d.z);
  data.SetFloat(ORBELOTAG_DIRECTION_PITCH, pitch);
  data.SetFloat(ORBELOTAG_DIRECTION_HEADING, heading);
  // The views are redrawn at once so the stereo eye markers follow the new direction.
  DrawViews(DRAWFLAGS::FORCEFULLREDRAW);
}

void BitmapButtonValue(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags) {
  // The falloff bitmap button gets a button value bound to this node and id; PARAM_GET tells the
  // host that the value is set.
  t = GeData(BitmapButtonData(BitmapButtonStruct(static_cast<BaseList2D*>(node), id, 0)));
  flags = flags | DESCFLAGS_GET::PARAM_GET;
}

BaseBitmap* FalloffBitmap() {
  // Returns a 50 x 50, 24-bit bitmap in one solid colour, handed to the description request; any
  // failure yields null.
  BaseBitmap* bmp = BaseBitmap::Alloc();
  if (!bmp) return nullptr;
  if (bmp->Init(50, 50, 24) != IMAGERESULT::OK) {
    BaseBitmap::Free(bmp);
    return nullptr;
  }
  for (Int32 i = 0; i < 50; ++i)
    for (Int32 x = 0; x < 50; ++x) bmp->SetPixel(x, i, 255, 0, 0);
  return bmp;
}

}  // namespace

Bool OrbeloTag::Message(GeListNode* node, Int32 type, void* data) {
  BaseTag* tag = static_cast<BaseTag*>(node);
  // Every message, even one without data, looks up the video post and inserts one when the
  // document lacks it.
  BaseVideoPost* vp = GetOrAddVideoPost(tag->GetDocument(), true);
  if (!data) return true;
  switch (type) {
    case HOST_MSG_CHANGE:
    case MSG_DESCRIPTION_COMMAND: {
      const Int32 id = static_cast<const DescriptionCommand*>(data)->_descId.GetFirstId();
      if (id == ORBELOTAG_FISH_RENDERSETTINGS || id == ORBELOTAG_CUBE_RENDERSETTINGS ||
          id == ORBELOTAG_STEREO_RENDERSETTINGS) {
        // Without a video post, the render-settings buttons report failure instead of opening the
        // render settings.
        if (!vp) return false;
        CallCommand(HOST_COMMAND_RENDER_SETTINGS, 0);
      } else if (id == ORBELOTAG_SET_HEIGHT || id == ORBELOTAG_SET_WIDTH) {
        // The resolution buttons pass the tag's container, for its aspect values, and the pressed
        // id, which chooses the side that changes.
        SetResolution(*tag->GetDataInstance(), id);
      }
      return true;
    }
    case MSG_DESCRIPTION_POSTSETPARAMETER: {
      // These reactions run after the new value is stored, so bc already holds it.
      const DescID* descid = static_cast<const DescriptionPostSetValue*>(data)->descid;
      if (!descid) return true;
      BaseContainer& bc = *tag->GetDataInstance();
      switch (descid->GetFirstId()) {
        case ORBELOTAG_PROTECT_CAMERA:
          SetProtection(CameraOf(node), bc.GetBool(ORBELOTAG_PROTECT_CAMERA));
          break;
        case ORBELOTAG_PANO_FOV:
        case ORBELOTAG_PANO_VFOV:
        case ORBELOTAG_ASPECT:
        case ORBELOTAG_STEREO_ASPECT:
          // Any change to the field of view or to either aspect rewrites the vertical extent and
          // the ratio labels.
          UpdateAspectLabels(node);
          break;
        case ORBELOTAG_PANO_LAT_LOW: {
          const Float high = bc.GetFloat(ORBELOTAG_PANO_LAT_HIGH);
          // Keeps the lower latitude below the upper by ORBELOTAG_ONE_DEGREE, but never under
          // -PI/2. Example: upper 0.5 with lower set to 0.6 puts lower at 0.5 minus
          // ORBELOTAG_ONE_DEGREE.
          if (bc.GetFloat(ORBELOTAG_PANO_LAT_LOW) >= high)
            bc.SetFloat(ORBELOTAG_PANO_LAT_LOW, std::max(high - ORBELOTAG_ONE_DEGREE, -PI05));
          UpdateAspectLabels(node);
          break;
        }
        case ORBELOTAG_PANO_LAT_HIGH: {
          const Float low = bc.GetFloat(ORBELOTAG_PANO_LAT_LOW);
          // The mirror rule: the upper latitude is pushed above the lower, capped at PI/2.
          if (low >= bc.GetFloat(ORBELOTAG_PANO_LAT_HIGH))
            bc.SetFloat(ORBELOTAG_PANO_LAT_HIGH, std::min(low + ORBELOTAG_ONE_DEGREE, PI05));
          UpdateAspectLabels(node);
          break;
        }
        case ORBELOTAG_PRESET:
          ApplyPreset(bc, vp, CameraOf(node));
          break;
        case ORBELOTAG_XYPAD:
          ConvertPadDirection(bc);
          break;
        default:
          break;
      }
      return true;
    }
    case MSG_DESCRIPTION_GETBITMAP: {
      auto* request = static_cast<DescriptionGetBitmap*>(data);
      // Only the falloff bitmap id gets a bitmap; other requests are left unanswered but still
      // return true.
      if (request->_descId.GetFirstId() == ORBELOTAG_FALLOFF_BITMAP) request->_bmp = FalloffBitmap();
      return true;
    }
    case MSG_DOCUMENTINFO:
#ifndef ORBELO_LEGACY_API
      if (static_cast<const DocumentInfoData*>(data)->type == MSG_DOCUMENTINFO_TYPE_UNDO) ConsolePrint("UNDO!");
#endif
      return true;
    case MSG_GETCUSTOMICON: {
      auto* request = static_cast<GetCustomIconData*>(data);
      if (!request->dat) return true;
      const BaseObject* camera = CameraOf(node);
      // The lit icon needs the tag enabled and a camera whose render mode is not off; icons[0]
      // covers every other case, including a tag on no object.
      const Bool on = tag->GetDataInstance()->GetBool(ORBELOTAG_ENABLE) && camera &&
                      camera->GetRenderMode() != MODE_OFF;
      *request->dat = IconData{icons[on ? 1 : 0], 0, 0, 32, 32};
      request->filled = true;
      return true;
    }
    default:
      return true;
  }
}

Bool OrbeloTag::GetDParameter(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags) {
  BaseDocument* doc = node->GetDocument();
  BaseVideoPost* vp = GetOrAddVideoPost(doc, true);
  // Parameters mirrored from elsewhere are answered here and flagged PARAM_GET; the base call
  // still runs for every id.
  switch (id.GetFirstId()) {
    case ORBELOTAG_STEREO:
      if (RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr) {
        // Stereo is read from the active render settings rather than the tag, whenever the
        // document has them.
        t = GeData(rd->GetDataInstance()->GetBool(HOST_RENDER_STEREO));
        flags = flags | DESCFLAGS_GET::PARAM_GET;
      }
      break;
    case ORBELOTAG_FALLOFF_BITMAP:
      BitmapButtonValue(node, id, t, flags);
      break;
    case ORBELOTAG_VP_SWITCH:
      if (vp) {
        // The switch and the value live in the video post's container; with no video post the id
        // falls through to the base call.
        t = GeData(vp->GetDataInstance()->GetBool(ORBELOVP_SWITCH));
        flags = flags | DESCFLAGS_GET::PARAM_GET;
      }
      break;
    case ORBELOTAG_VP_VALUE:
      if (vp) {
        t = GeData(vp->GetDataInstance()->GetInt32(ORBELOVP_VALUE));
        flags = flags | DESCFLAGS_GET::PARAM_GET;
      }
      break;
    default:
      break;
  }
  return NodeData::GetDParameter(node, id, t, flags);
}

Bool OrbeloTag::SetDParameter(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_SET& flags) {
  BaseDocument* doc = node->GetDocument();
  BaseVideoPost* vp = GetOrAddVideoPost(doc, true);
  BaseObject* camera = CameraOf(node);
  BaseContainer* cameraData = camera ? camera->GetDataInstance() : nullptr;
  // Writes go to the real owners (render settings, camera or video post), and the base call still
  // runs for every id.
  switch (id.GetFirstId()) {
    case ORBELOTAG_PROJECTION:
      // A projection change marks the video post's description dirty so the host reads it again.
      if (vp) vp->SetDirty(DIRTYFLAGS::DESCRIPTION);
      break;
    case ORBELOTAG_STEREO:
      // Only render settings that took the value count as its store; else the tag keeps it.
      if (RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr) {
        // A copy of the render container is changed and written back through SetData, then the
        // video post is marked dirty.
        BaseContainer settings = rd->GetData();
        settings.SetBool(HOST_RENDER_STEREO, t.GetBool());
        rd->SetData(settings, true);
        if (vp) vp->SetDirty(DIRTYFLAGS::DESCRIPTION);
        flags = flags | DESCFLAGS_SET::PARAM_SET;
      }
      break;
    case ORBELOTAG_EYE_SEPARATION:
      // Eye separation and zero parallax are written to the camera only when the value differs.
      if (cameraData && cameraData->GetFloat(HOST_CAMERA_EYE_SEPARATION) != t.GetFloat())
        cameraData->SetFloat(HOST_CAMERA_EYE_SEPARATION, t.GetFloat());
      break;
    case ORBELOTAG_ZERO_PARALLAX:
      if (cameraData && cameraData->GetFloat(HOST_CAMERA_ZERO_PARALLAX) != t.GetFloat())
        cameraData->SetFloat(HOST_CAMERA_ZERO_PARALLAX, t.GetFloat());
      break;
    case ORBELOTAG_CONVERGENCE:
      // Any non-zero convergence choice becomes 1 on the camera.
      if (cameraData) cameraData->SetInt32(HOST_CAMERA_STEREO_PLACEMENT, t.GetInt32() != 0 ? 1 : 0);
      break;
    case ORBELOTAG_VP_SWITCH:
      if (vp) {
        vp->GetDataInstance()->SetBool(ORBELOVP_SWITCH, t.GetBool());
        vp->SetDirty(DIRTYFLAGS::DESCRIPTION);
        flags = flags | DESCFLAGS_SET::PARAM_SET;
      }
      break;
    case ORBELOTAG_VP_VALUE:
      if (vp) {
        vp->GetDataInstance()->SetInt32(ORBELOVP_VALUE, t.GetInt32());
        vp->SetDirty(DIRTYFLAGS::DESCRIPTION);
        flags = flags | DESCFLAGS_SET::PARAM_SET;
      }
      break;
    default:
      break;
  }
  return NodeData::SetDParameter(node, id, t, flags);
}

Bool OrbeloTag::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  // The stored description is loaded first; the hiding below only edits this loaded copy.
  if (!description->LoadDescription(ID_ORBELOTAG)) return false;
  const BaseContainer& data = *DataOf(node);
  const Int32 projection = data.GetInt32(ORBELOTAG_PROJECTION);
  // With no document given, the video post is looked up in the tag's document or the active one.
  const BaseVideoPost* vp = GetOrAddVideoPost(nullptr, true);
  // The note about the video post's state shows only while the video post is missing or disabled.
  HideElement(description, ORBELOTAG_VP_STATE_INFO, !IsDisabled(vp));
  HideElement(description, ORBELOTAG_GROUP_FISH, projection != ORBELOTAG_PROJECTION_FISH);
  HideElement(description, ORBELOTAG_GROUP_PANO, projection != ORBELOTAG_PROJECTION_PANORAMA);
  HideElement(description, ORBELOTAG_GROUP_CYL, projection != ORBELOTAG_PROJECTION_CYLINDRICAL);
  HideElement(description, ORBELOTAG_GROUP_CUBE, projection != ORBELOTAG_PROJECTION_CUBEMAP);
  HideElement(description, ORBELOTAG_FISH_TYPE, projection != ORBELOTAG_PROJECTION_FISH);
  // The XY pad appears only when a viewing direction is in use.
  HideElement(description, ORBELOTAG_XYPAD, !data.GetBool(ORBELOTAG_USE_DIRECTION));
  HideElement(description, ORBELOTAG_HIDDEN, true);
  // The labels are recomputed before being copied into the two text fields' names, so the names
  // match the current aspect values.
  UpdateAspectLabels(node);
  SetElementProperty(description, ORBELOTAG_ASPECT_TEXT, DESC_SHORT_NAME, GeData(data.GetString(ORBELOTAG_ASPECT_LABEL)));
  SetElementProperty(description, ORBELOTAG_STEREO_ASPECT_TEXT, DESC_SHORT_NAME,
                     GeData(data.GetString(ORBELOTAG_STEREO_ASPECT_LABEL)));
  flags = flags | DESCFLAGS_DESC::LOADED;
  return true;
}

Bool OrbeloTag::GetDEnabling(GeListNode* node, const DescID& id, const GeData&, DESCFLAGS_ENABLE,
                             const BaseContainer*) {
  const BaseVideoPost* vp = GetOrAddVideoPost(node->GetDocument(), true);
  const BaseContainer& data = *DataOf(node);
  // on needs both the tag's switch and a working video post; stereo also needs stereoscopic
  // rendering.
  const Bool on = data.GetBool(ORBELOTAG_ENABLE) && !IsDisabled(vp);
  const Bool stereo = on && IsStereoRendering(node);
  const Int32 projection = data.GetInt32(ORBELOTAG_PROJECTION);
  switch (id.GetFirstId()) {
    case ORBELOTAG_ENABLE:
      // The tag's own switch depends only on the video post.
      return !IsDisabled(vp);
    case ORBELOTAG_FISH_FOV:
    case ORBELOTAG_FISH_RENDERSETTINGS:
      return on && projection == ORBELOTAG_PROJECTION_FISH;
    case ORBELOTAG_PANO_RANGE:
      return on && projection == ORBELOTAG_PROJECTION_PANORAMA;
    case ORBELOTAG_PANO_FOV:
    case ORBELOTAG_PANO_LAT_LOW:
    case ORBELOTAG_PANO_LAT_HIGH:
      return on && projection == ORBELOTAG_PROJECTION_PANORAMA && data.GetBool(ORBELOTAG_PANO_RANGE);
    case ORBELOTAG_PANO_VFOV:
      // The vertical field of view is shown but never editable.
      return false;
    case ORBELOTAG_CYL_VERTICAL:
    case ORBELOTAG_CYL_FOV:
    case ORBELOTAG_CYL_HEIGHT:
    case ORBELOTAG_CYL_RADIUS:
      return on && projection == ORBELOTAG_PROJECTION_CYLINDRICAL;
    case ORBELOTAG_CUBE_RENDERSETTINGS:
      return on && projection == ORBELOTAG_PROJECTION_CUBEMAP;
    case ORBELOTAG_EYE_SEPARATION:
    case ORBELOTAG_CONVERGENCE:
    case ORBELOTAG_FISH_TYPE:
    case ORBELOTAG_STEREO_METHOD:
    case ORBELOTAG_USE_DIRECTION:
    case ORBELOTAG_STEREO_OPTION:
    case ORBELOTAG_STEREO_FALLOFF:
    case ORBELOTAG_STEREO_RENDERSETTINGS:
      return stereo;
    // Zero parallax also needs convergence on, the pad and angles need the direction switch, and
    // the falloff controls need the falloff switch.
    case ORBELOTAG_ZERO_PARALLAX:
      return stereo && data.GetInt32(ORBELOTAG_CONVERGENCE) != 0;
    case ORBELOTAG_DIRECTION_PITCH:
    case ORBELOTAG_DIRECTION_HEADING:
    case ORBELOTAG_XYPAD:
      return stereo && data.GetBool(ORBELOTAG_USE_DIRECTION);
    case ORBELOTAG_STEREO_FALLOFF_VALUE:
    case ORBELOTAG_FALLOFF_BITMAP:
    case ORBELOTAG_STEREO_FALLOFF_SHADER:
      return stereo && data.GetBool(ORBELOTAG_STEREO_FALLOFF);
    case ORBELOTAG_ASPECT:
    case ORBELOTAG_SET_HEIGHT:
    case ORBELOTAG_SET_WIDTH:
      // The aspect field and the resolution buttons need a positive ratio, the same check
      // SetResolution makes.
      return on && data.GetFloat(ORBELOTAG_ASPECT) > 0.0;
    case ORBELOTAG_STEREO_ASPECT:
      return on && data.GetFloat(ORBELOTAG_STEREO_ASPECT) > 0.0;
    case ORBELOTAG_VP_VALUE:
      return on && (vp ? vp->GetDataInstance()->GetBool(ORBELOVP_SWITCH) : data.GetBool(ORBELOTAG_VP_SWITCH));
    default:
      return on;
  }
}
