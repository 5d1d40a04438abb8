/*
 * Drives the camera tag's projection as a render hook in a fixed order. AllocateBuffers finds the
 * camera and tag and decides whether the hook is active. For a multi-face cube map it also turns
 * stereo on, so the renderer asks for one pass per face and eye. At the frame-sequence open,
 * Execute copies tag and video-post settings into members and lays out the eye channels and cube
 * faces. Each pass open then picks the face and eye for the next pass index. The close unlinks the
 * camera and frees the falloff shader. While renderRunning is set, viewport searches leave the
 * camera, tag and counts untouched.
 */
#include "OrbeloVP.h"

#include <cmath>

#include "OrbeloIds.h"
#include "OrbeloTagParams.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

// Paired by index with kFaceIconFile: entry i's file is loaded into faceIcons at slot
// kFaceIconSlot[i], and the seventh pair is the "none" icon at slot 6.
constexpr Int32 kFaceIconSlot[7] = {CUBE_FACE_L, CUBE_FACE_R, CUBE_FACE_U, CUBE_FACE_D,
                                    CUBE_FACE_F, CUBE_FACE_B, 6};
constexpr const char* kFaceIconFile[7] = {"cubemap_L.png", "cubemap_R.png", "cubemap_U.png", "cubemap_D.png",
                                          "cubemap_F.png", "cubemap_B.png", "cubemap_none.png"};

// Assumes every node handed to the hooks is a BaseList2D; the cast is not checked.
BaseContainer* DataOf(GeListNode* node) { return static_cast<BaseList2D*>(node)->GetDataInstance(); }

// Narrows coordinates for the TRACE format arguments.
[[maybe_unused]] float Single(Float v) { return static_cast<float>(v); }

}  // namespace

NodeData* OrbeloVP::Alloc() { return NewObjClear<OrbeloVP>(); }

// Frees a falloff shader clone still held when the object goes, for a render that never reached
// CloseFrameSequence.
OrbeloVP::~OrbeloVP() { ReleaseFalloffShader(); }

Bool OrbeloVP::Init(GeListNode* node) {
  TRACE("------- INIT -------");
  BaseContainer* data = DataOf(node);
  data->SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_BLACK);
  data->SetFilename(ORBELOVP_MASK_FILE, Filename());
  data->SetBool(ORBELOVP_OVERLAY, false);
  data->SetBool(ORBELOVP_SHOW_INFO, true);
  data->SetBool(ORBELOVP_SHOW_TIMECODE, true);
  data->SetBool(ORBELOVP_SHOW_FRAME, true);
  data->SetBool(ORBELOVP_SHOW_CREDITS, true);
  data->SetString(ORBELOVP_CREDITS_TEXT, String(ORBELOVP_DEFAULT_CREDITS));
  data->SetFloat(ORBELOVP_TEXT_SIZE, 1.0);
  data->SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_BUILTIN);
  data->SetFilename(ORBELOVP_LOGO_FILE, Filename());
  data->SetBool(ORBELOVP_SWITCH, false);
  data->SetInt32(ORBELOVP_VALUE, 0);
  data->SetInt32(ORBELOVP_ANAGLYPH_METHOD, 0);
  data->SetInt32(ORBELOVP_ANAGLYPH_SCHEME, 3);
  data->SetFloat(ORBELOVP_ANAGLYPH_GAMMA, 1.0);
  data->SetInt32(ORBELOVP_CUBE_LAYOUT, ORBELOVP_LAYOUT_CROSS_HORIZONTAL);
  data->SetInt32(ORBELOVP_CUBE_FACE, CUBE_FACE_F);
  data->SetInt32(ORBELOVP_CROSS_ROTATION, 1);
  // The default assignment of the six face slots used by the strip and grid layouts, slot k taking
  // kSlotFaces[k].
  constexpr Int32 kSlotFaces[ORBELOVP_FACE_SLOT_COUNT] = {CUBE_FACE_R, CUBE_FACE_L, CUBE_FACE_U,
                                                          CUBE_FACE_D, CUBE_FACE_F, CUBE_FACE_B};
  for (Int32 k = 0; k < ORBELOVP_FACE_SLOT_COUNT; ++k) data->SetInt32(ORBELOVP_FACE_SLOT + k, kSlotFaces[k]);

  // A slot with no allocated bitmap is skipped rather than loaded.
  for (Int32 i = 0; i < 7; ++i) {
    BaseBitmap* icon = faceIcons[kFaceIconSlot[i]];
    if (icon) icon->Init(GeGetPluginResourcePath() + Filename(kFaceIconFile[i]), -1);
  }
  // Builds the full, non-preview layout from the defaults just written (horizontal cross, rotation
  // 1).
  BuildCubeLayout(false);
  return true;
}

void OrbeloVP::Free(GeListNode*) { TRACE("------- FREE -------"); }

Bool OrbeloVP::Message(GeListNode* node, Int32 type, void* data) {
  // Only render notifications are handled here; every other message goes to the description
  // handling.
  if (type != MSG_MULTI_RENDERNOTIFICATION) return DescriptionMessage(node, type, data);
  if (data) {
    const auto* note = static_cast<const RenderNotificationData*>(data);
    // Editor rendering is only a started render that is not external; an ending notification
    // clears renderRunning, so the searches update the members again even if no frame-sequence
    // close ran.
    editorRender = note->start && !note->external;
    if (!note->start) renderRunning = false;
  }
  return true;
}

OrbeloVP::CameraSearch OrbeloVP::SearchCameraAndTag(BaseDocument* doc) const {
  CameraSearch search;
  // Document order: the one given, then the node's own, then the active document; with none the
  // search comes back empty.
  if (!doc && Get()) doc = Get()->GetDocument();
  if (!doc) doc = GetActiveDocument();
  if (!doc) return search;
  search.view = doc->GetRenderBaseDraw();
  // A camera linked to the render view wins; only without one is the scene searched, and
  // foundInScene records that, so the sequence open can link the found camera to the view.
  if (search.view && search.view->HasCameraLink()) search.camera = search.view->GetSceneCamera(doc);
  if (!search.camera) {
    search.camera = FindTaggedCamera(doc->GetFirstObject());
    search.foundInScene = search.camera != nullptr;
  }
  // Only the first tag of the plugin's type on the camera is used.
  if (search.camera) search.tag = search.camera->GetTag(ID_ORBELOTAG, 0);
  if (search.tag) search.tagData = search.tag->GetDataInstance();
  return search;
}

BaseDraw* OrbeloVP::FindCameraAndTag(BaseDocument* doc, CameraSearch* found) {
  const CameraSearch search = SearchCameraAndTag(doc);
  if (!renderRunning) {
    camera = search.camera;
    tag = search.tag;
    tagData = search.tagData;
    // sceneCameraSet is only raised here, never cleared; AllocateBuffers resets it itself.
    if (search.foundInScene) sceneCameraSet = true;
  }
  if (found) *found = search;
  return search.view;
}

BaseObject* OrbeloVP::FindTaggedCamera(BaseObject* first) {
  // Checks each object, then its whole subtree, before moving to the next sibling, so the first
  // match in hierarchy order wins.
  for (BaseObject* obj = first; obj; obj = obj->GetNext()) {
    if (obj->GetType() == Ocamera) {
      BaseTag* t = obj->GetTag(ID_ORBELOTAG, 0);
      if (t && t->GetDataInstance()->GetBool(ORBELOTAG_ENABLE) && obj->GetRenderMode() != MODE_OFF) return obj;
    }
    if (BaseObject* below = FindTaggedCamera(obj->GetDown())) return below;
  }
  return nullptr;
}

void OrbeloVP::AllocateBuffers(BaseVideoPost* node, Render* render, BaseDocument* doc) {
  TRACE("------- STARTING -------");
  // Cleared first so that this search, and the one in StereoGetCameraCountRenderer, write the
  // members for the new render.
  renderRunning = false;
  BaseDraw* view = FindCameraAndTag(doc);
  const BaseContainer* vpData = node->GetDataInstance();
  sceneCameraSet = false;
  // Outside editor rendering the tag's editor switches play no part and the gate stays open.
  Bool gate = true;
  if (CheckIsRunning(CHECKISRUNNING::EDITORRENDERING) && tagData) {
    BaseDraw* activeView = doc ? doc->GetActiveBaseDraw() : nullptr;
    const Int32 query = activeView ? activeView->GetRenderRegionMode() : 0;
    // An active render region selects the tag's alternative editor switch.
    if (query != 0) {
      gate = tagData->GetBool(ORBELOTAG_EDITOR_RENDER_ALT);
    } else {
      gate = tagData->GetBool(ORBELOTAG_EDITOR_RENDER);
      // An editor render without a camera-linked view needs the found camera linked to the view at
      // the sequence open.
      if (gate && (!view || !view->HasCameraLink())) sceneCameraSet = true;
    }
  }

  if (!camera) {
    ConsolePrint("No Orbelo camera found! Create a camera on the Plugins Menu.");
    active = false;
  } else if (!tag || !tagData) {
    ConsolePrint("No Orbelo tag found! Add a Orbelo tag to the active camera.");
    active = false;
  } else {
    // Active needs both the tag's enable flag and the gate.
    active = tagData->GetBool(ORBELOTAG_ENABLE) ? gate : false;
  }
  if (!active || !doc || !render) {
    active = false;
    return;
  }

  RenderData* rd = doc->GetActiveRenderData();
  BaseContainer settings = render->GetRenderData();
  Bool changed = false;
  const Int32 projection = tagData->GetInt32(ORBELOTAG_PROJECTION);
  isFish = projection == ORBELOTAG_PROJECTION_FISH;
  isPanorama = projection == ORBELOTAG_PROJECTION_PANORAMA;
  isCylindrical = projection == ORBELOTAG_PROJECTION_CYLINDRICAL;
  isCubeMap = projection == ORBELOTAG_PROJECTION_CUBEMAP;

  // Searches again and stores faceCount and eyeCount; zero means no camera with a tag was found.
  passCount = StereoGetCameraCountRenderer(node, doc, rd);

  stereo = settings.GetBool(HOST_RENDER_STEREO);
  if (stereo) {
    // Stereo output is composed from the eye passes, so the alpha channel is turned off.
    settings.SetBool(HOST_RENDER_ALPHA, false);
    changed = true;
    ConsolePrint("Alpha channel disabled for Stereoscopic render");
  }
  if (passCount == 0) {
    active = false;
  } else if (isCubeMap && vpData->GetInt32(ORBELOVP_CUBE_LAYOUT) != ORBELOVP_LAYOUT_SINGLE_FACE) {
    // Forcing stereo makes the renderer ask for the camera count, which for these layouts is six
    // faces per eye.
    settings.SetBool(HOST_RENDER_STEREO, true);
    settings.SetBool(HOST_RENDER_ALPHA, false);
    changed = true;
    TRACE("> CUBEMAP SETTING stereo [%d]", settings.GetBool(HOST_RENDER_STEREO) ? 1 : 0);
  }
  // The renderer's settings are written back only when something was changed.
  if (changed) render->SetRenderData(settings);
  // From here the members stay fixed for the render threads until it ends.
  renderRunning = active;
}

VIDEOPOSTINFO OrbeloVP::GetRenderInfo(BaseVideoPost*) {
  return active ? VIDEOPOSTINFO::EXECUTELINE | VIDEOPOSTINFO::EXECUTEPIXEL | VIDEOPOSTINFO::CUSTOMLENS
                : VIDEOPOSTINFO::NONE;
}

// Returns no stereo cameras for the viewport.
Int32 OrbeloVP::StereoGetCameraCountEditor(BaseVideoPost*, BaseDocument*, BaseDraw*) { return 0; }

Int32 OrbeloVP::StereoGetCameraCountRenderer(BaseVideoPost* node, BaseDocument* doc, RenderData* rd) {
  Int32 faces = 1;
  Int32 eyes = 0;
  CameraSearch search;
  FindCameraAndTag(doc, &search);
  const Bool found = search.camera && search.tagData;
  // An editor render keeps faces at 1 and eyes at 0 but still reports one pass below.
  if (found && !editorRender) {
    const BaseContainer* vpData = node->GetDataInstance();
    if (search.tagData->GetInt32(ORBELOTAG_PROJECTION) == ORBELOTAG_PROJECTION_CUBEMAP &&
        vpData->GetInt32(ORBELOVP_CUBE_LAYOUT) != ORBELOVP_LAYOUT_SINGLE_FACE) {
      faces = 6;
    }
    eyes = 1;
    // Two eyes need stereo in the render data and an output other than a single eye; for example a
    // cross layout with two eyes gives 6 * 2 = 12 passes.
    if (rd && rd->GetData().GetBool(HOST_RENDER_STEREO) &&
        vpData->GetInt32(ORBELOVP_STEREO_OUTPUT) != ORBELOVP_STEREO_SINGLE_EYE) {
      eyes = 2;
    }
  }
  // A viewport drawing asks too: a running render keeps the counts its passes are laid out by.
  if (!renderRunning) {
    // A viewport query during a render would otherwise change the counts that OpenPass splits pass
    // indices by.
    faceCount = faces;
    eyeCount = eyes;
  }
  if (!found) return 0;
  return editorRender ? 1 : faces * eyes;
}

Bool OrbeloVP::StereoGetCameraInfo(BaseVideoPost*, BaseDocument*, BaseDraw*, RenderData*, Int32 index,
                                   StereoCameraInfo& info) {
  // Index 0 is the left eye at minus half the separation; indices 1 and 2 both get plus half. With
  // a separation of 6, the offsets are -3 and 3 along the camera's local x, since the move is
  // applied after the camera matrix.
  if (!camera || !tagData || index < 0 || index > 2) return false;
  const Float offset = tagData->GetFloat(ORBELOTAG_EYE_SEPARATION) * (index == 0 ? -0.5 : 0.5);
  info.m = camera->GetMg() * MatrixMove(Vector(offset, 0.0, 0.0));
  info.strName = String::IntToString(index);
  info.offX = 0.0;
  info.offY = 0.0;
  return true;
}

Bool OrbeloVP::RenderEngineCheck(BaseVideoPost*, Int32) { return true; }

void OrbeloVP::ExecuteLine(BaseVideoPost*, PixelPost*) {}

RENDERRESULT OrbeloVP::Execute(BaseVideoPost* node, VideoPostStruct* vps) {
  // An inactive hook or a call without a document leaves the render untouched.
  if (!active || !vps || !vps->doc) return RENDERRESULT::OK;
  BaseDocument* doc = vps->doc;
  const BaseContainer* vpData = node->GetDataInstance();
  RenderData* rd = doc->GetActiveRenderData();
  BaseContainer settings;
  // The running render's settings take precedence over the document's render data.
  if (vps->render) {
    settings = vps->render->GetRenderData();
  } else if (rd) {
    settings = rd->GetData();
  }

  switch (vps->vp) {
    case VIDEOPOSTCALL::FRAMESEQUENCE:
      if (vps->open) {
        OpenFrameSequence(node, doc, *vpData, settings);
      } else {
        CloseFrameSequence(doc);
      }
      break;
    case VIDEOPOSTCALL::RENDER:
      // The close of each render pass draws the overlays into the pass's buffer.
      if (!vps->open) return DrawOverlays(vps->render);
      OpenPass(*vps);
      break;
    default:
      break;
  }
  return RENDERRESULT::OK;
}

void OrbeloVP::OpenFrameSequence(BaseVideoPost* node, BaseDocument* doc, const BaseContainer& vpData,
                                 const BaseContainer& settings) {
  BaseDraw* view = doc->GetRenderBaseDraw();
  // Linked here and unlinked in CloseFrameSequence, only when the search itself found the camera.
  if (sceneCameraSet && view) view->SetSceneCamera(camera, false);

  // tagData is non-null here because the hook is only active with a tag.
  const BaseContainer& tc = *tagData;
  partialPanorama = tc.GetBool(ORBELOTAG_PANO_RANGE);
  verticalCylinder = tc.GetInt32(ORBELOTAG_CYL_VERTICAL) == 1;
  cylinderHeight = tc.GetFloat(ORBELOTAG_CYL_HEIGHT);
  if (isFish) {
    angularExtent = tc.GetFloat(ORBELOTAG_FISH_FOV);
  } else if (isPanorama) {
    angularExtent = tc.GetFloat(ORBELOTAG_PANO_FOV);
  } else if (isCylindrical) {
    angularExtent = tc.GetFloat(ORBELOTAG_CYL_FOV);
  }
  // f is the share of a full turn the projection covers, and the u range is centred on 0.5: for f
  // = 0.5, uMin = 0.25 and uMax = 0.75.
  const Float f = RangeMap(angularExtent, 0.0, PI2, 0.0, 1.0, false);
  uMin = (1.0 - f) * 0.5;
  uMax = uMin + f;
  vMin = RangeMap(tc.GetFloat(ORBELOTAG_PANO_LAT_LOW), -PI05, PI05, 0.0, 1.0, false);
  vMax = RangeMap(tc.GetFloat(ORBELOTAG_PANO_LAT_HIGH), -PI05, PI05, 0.0, 1.0, false);

  outsideMode = vpData.GetInt32(ORBELOVP_OUTSIDE_MODE);
  // Overlays exist only for fish projection outside editor renders; each show flag and the logo
  // mode depend on it.
  overlayActive = vpData.GetBool(ORBELOVP_OVERLAY) && isFish && !editorRender;
  showInfo = overlayActive && vpData.GetBool(ORBELOVP_SHOW_INFO);
  showFrameNumber = overlayActive && vpData.GetBool(ORBELOVP_SHOW_FRAME);
  showTimecode = overlayActive && vpData.GetBool(ORBELOVP_SHOW_TIMECODE);
  showCredits = overlayActive && vpData.GetBool(ORBELOVP_SHOW_CREDITS);
  logoMode = overlayActive ? vpData.GetInt32(ORBELOVP_LOGO_MODE) : ORBELOVP_LOGO_NONE;
  timeOffset = vpData.GetTime(ORBELOVP_TIME_OFFSET);
  creditsText = vpData.GetString(ORBELOVP_CREDITS_TEXT);
  textSize = vpData.GetFloat(ORBELOVP_TEXT_SIZE);

  documentName = doc->GetDocumentName();
  frameRate = settings.GetFloat(HOST_RENDER_FRAMERATE);
  documentMinTime = doc->GetMinTime();
  documentMaxTime = doc->GetMaxTime();

  // Editor renders are never composed as stereo.
  if (editorRender) stereo = false;
  if (stereo) {
    const Int32 output = vpData.GetInt32(ORBELOVP_STEREO_OUTPUT);
    anaglyph = output == ORBELOVP_STEREO_ANAGLYPH;
    sideBySide = output == ORBELOVP_STEREO_SIDE_BY_SIDE;
    interlaced = output == ORBELOVP_STEREO_INTERLACED;
    const Int32 orientation = vpData.GetInt32(ORBELOVP_SBS_ORIENTATION);
    splitLeftRight = sideBySide && orientation == 0;
    splitTopBottom = sideBySide && orientation == 1;
    swapEyes = vpData.GetBool(ORBELOVP_SWAP_EYES);
    stereoShift = vpData.GetInt32(ORBELOVP_STEREO_SHIFT);
    anaglyphMethod = vpData.GetInt32(ORBELOVP_ANAGLYPH_METHOD);
    anaglyphScheme = vpData.GetInt32(ORBELOVP_ANAGLYPH_SCHEME);
    anaglyphGamma = vpData.GetFloat(ORBELOVP_ANAGLYPH_GAMMA);
    interlacePattern = vpData.GetInt32(ORBELOVP_INTERLACE);
    eyeSeparation = tc.GetFloat(ORBELOTAG_EYE_SEPARATION);
    // Without convergence the zero-parallax distance is 0.
    zeroParallax = tc.GetInt32(ORBELOTAG_CONVERGENCE) != 0 ? tc.GetFloat(ORBELOTAG_ZERO_PARALLAX) : 0.0;
    domeFish = IsDomeFish(tc);
    stereoMethod = GetStereoMethod(tc);
    // The previous sequence's clone is freed before a new one is made, so at most one is held.
    ReleaseFalloffShader();
    if (tc.GetBool(ORBELOTAG_STEREO_FALLOFF)) PrepareFalloffShader(doc);
  }

  LoadLogoAndMask(vpData);

  renderWidth = settings.GetFloat(HOST_RENDER_WIDTH);
  renderHeight = settings.GetFloat(HOST_RENDER_HEIGHT);
  workingArea = AreaRect(Vector(), renderWidth, renderHeight);
  frameArea = workingArea;
  // Only editor previews are cropped, and only for a positive tag aspect.
  if (editorRender && tc.GetFloat(ORBELOTAG_ASPECT) > 0.0) CropPreview();

  // Starts at -1 so the first OpenPass advances to pass 0.
  passIndex = -1;
  for (ImageArea& channel : channelAreas) channel.Reset();
  LayOutEyeChannels(node, doc, vpData);
  for (ImageArea& face : faceAreas) face.Reset();
  if (isCubeMap) {
    LayOutCubeFaces();
  } else {
    // Without a cube map the single face covers the first eye channel with no rotation or flip.
    faceAreas[0].rect = channelAreas[0].rect;
    faceAreas[0].face = 0;
    faceAreas[0].rotation = 0;
    faceAreas[0].flipX = false;
    faceAreas[0].flipY = false;
  }
  // Rays are prepared here for the whole frame and again at every pass open.
  PrepareRays();
}

void OrbeloVP::PrepareFalloffShader(BaseDocument* doc) {
  FetchFalloffShader(*tagData, doc);
  BaseShader* source = GetFalloffShader();
  // The clone is what gets rendered; the fetched shader is handed back by FreeFalloffShader right
  // after.
  BaseShader* clone = source ? dynamic_cast<BaseShader*>(source->GetClone(COPYFLAGS::NONE)) : nullptr;
  FreeFalloffShader();
  if (!clone) return;
  // A clone that fails to initialise is freed, leaving falloffShader null, so the falloff is
  // simply skipped.
  if (clone->InitRender(InitRenderStruct(doc)) != INITRENDERRESULT::OK) {
    ConsolePrint("Shader clone error");
    BaseList2D* node = clone;
    BaseList2D::Free(node);
    return;
  }
  falloffShader = clone;
}

void OrbeloVP::ReleaseFalloffShader() {
  if (!falloffShader) return;
  // FreeRender pairs with the InitRender in PrepareFalloffShader and must precede freeing the
  // node.
  falloffShader->FreeRender();
  BaseList2D* node = falloffShader;
  BaseList2D::Free(node);
  falloffShader = nullptr;
}

void OrbeloVP::LoadLogoAndMask(const BaseContainer& vpData) {
  // Both bitmaps are emptied first, so a non-fish render or a failed load never shows an earlier
  // sequence's image.
  logoBitmap->Init(0, 0, 24);
  maskBitmap->Init(0, 0, 24);
  if (!isFish) return;
  if (logoMode != ORBELOVP_LOGO_NONE) {
    const Filename file = logoMode == ORBELOVP_LOGO_USER ? vpData.GetFilename(ORBELOVP_LOGO_FILE)
                                                         : GeGetPluginResourcePath() + Filename("Orbelo.png");
    // An empty user filename loads nothing; the size check below then turns the logo off.
    if (file.IsPopulated() && logoBitmap->Init(file, -1) != IMAGERESULT::OK) logoMode = ORBELOVP_LOGO_NONE;
    if (logoBitmap->GetBw() == 0 || logoBitmap->GetBh() == 0) logoMode = ORBELOVP_LOGO_NONE;
    TRACE(">>> Logo %ld %ld cpp %ld", static_cast<long>(logoBitmap->GetBw()), static_cast<long>(logoBitmap->GetBh()),
          static_cast<long>(logoBitmap->GetBt() / 8));
  }
  if (outsideMode == ORBELOVP_OUTSIDE_MASK) {
    // Editor renders never use the mask and fall back to black outside.
    if (editorRender) {
      outsideMode = ORBELOVP_OUTSIDE_BLACK;
      return;
    }
    const Filename file = vpData.GetFilename(ORBELOVP_MASK_FILE);
    if (file.IsPopulated() && maskBitmap->Init(file, -1) != IMAGERESULT::OK) outsideMode = ORBELOVP_OUTSIDE_BLACK;
    // A mask smaller than 2 by 2, including one never loaded, also falls back to black.
    if (maskBitmap->GetBw() < 2 || maskBitmap->GetBh() < 2) outsideMode = ORBELOVP_OUTSIDE_BLACK;
    TRACE(">>> Mask %ld %ld cpp %ld", static_cast<long>(maskBitmap->GetBw()), static_cast<long>(maskBitmap->GetBh()),
          static_cast<long>(maskBitmap->GetBt() / 8));
  }
}

void OrbeloVP::CropPreview() {
  // Cube map previews are always cropped to a square.
  const Float target = isCubeMap ? 1.0 : tagData->GetFloat(ORBELOTAG_ASPECT);
  const Int32 w = workingArea.width;
  const Int32 h = workingArea.height;
  const Float current = workingArea.aspect;
  Int32 gx = 0;
  Int32 gy = 0;
  // Trims the longer side equally at both ends: for w 1920, h 1080 and target 1.0 on the width
  // branch, cropped = 1080 and gx = 420, leaving x from 420 to 1500.
  if (current > target) {
    const Int32 cropped = ClampToInt32(h * target);
    gx = static_cast<Int32>(static_cast<float>(w - cropped) * 0.5f);
  } else if (target > current) {
    const Int32 cropped = ClampToInt32(w / target);
    gy = static_cast<Int32>(static_cast<float>(h - cropped) * 0.5f);
  }
  workingArea.SetXY1(workingArea.xy1 + Vector(gx, gy, 0.0));
  workingArea.SetXY2(workingArea.xy2 - Vector(gx, gy, 0.0));
  // The frame area follows the crop, so every later pass of an editor render uses it.
  frameArea = workingArea;
  TRACE("PREVIEW start [%.2f/%.2f] end [%.2f/%.2f] size [%d,%d]", Single(workingArea.xy1.x),
        Single(workingArea.xy1.y), Single(workingArea.xy2.x), Single(workingArea.xy2.y), workingArea.width,
        workingArea.height);
}

void OrbeloVP::LayOutEyeChannels(BaseVideoPost* node, BaseDocument* doc, const BaseContainer& vpData) {
  if (!stereo) {
    channelAreas[0].rect = workingArea;
    channelAreas[0].face = 0;
    return;
  }
  if (eyeCount == 1) {
    // A single eye renders the left view (face 0) unless the single-eye setting picks the right.
    channelAreas[0].face = vpData.GetInt32(ORBELOVP_SINGLE_EYE) != 0 ? 1 : 0;
  } else {
    channelAreas[0].face = swapEyes ? 1 : 0;
    channelAreas[1].face = swapEyes ? 0 : 1;
  }
  BaseDraw* view = doc->GetRenderBaseDraw();
  RenderData* rd = doc->GetActiveRenderData();
  for (Int32 j = 0; j < eyeCount && j < 2; ++j) {
    ImageArea& channel = channelAreas[j];
    // Fills the channel's camera info for its own eye, so swapped channels also swap their
    // matrices.
    StereoGetCameraInfo(node, doc, view, rd, channel.face, channel);
    if (sideBySide) {
      const Bool left = channel.face == 0;
      channel.flipX = left ? vpData.GetBool(ORBELOVP_FLIP_LEFT_X) : vpData.GetBool(ORBELOVP_FLIP_RIGHT_X);
      channel.flipY = left ? vpData.GetBool(ORBELOVP_FLIP_LEFT_Y) : vpData.GetBool(ORBELOVP_FLIP_RIGHT_Y);
    }
    channel.rect = workingArea;
    // Splits the width into equal strips from 0: for width 2000 and two eyes, channel 0 spans x 0
    // to 999 and channel 1 x 1000 to 1999.
    if (splitLeftRight) {
      const Int32 cw = workingArea.width / eyeCount;
      channel.rect.SetX1(j * cw);
      channel.rect.SetX2((j + 1) * cw - 1);
    } else if (splitTopBottom) {
      const Int32 ch = workingArea.height / eyeCount;
      channel.rect.SetY1(j * ch);
      channel.rect.SetY2((j + 1) * ch - 1);
    }
    TRACE("STEREO ch [%d] start [%.2f/%.2f] end [%.2f/%.2f] size [%d,%d]", j, Single(channel.rect.xy1.x),
          Single(channel.rect.xy1.y), Single(channel.rect.xy2.x), Single(channel.rect.xy2.y), channel.rect.width,
          channel.rect.height);
  }
}

void OrbeloVP::LayOutCubeFaces() {
  const AreaRect r = channelAreas[0].rect;
  // An editor render builds the preview layout, a single face.
  BuildCubeLayout(editorRender);
  const Int32 columns = static_cast<Int32>(layoutSize.x);
  const Int32 rows = static_cast<Int32>(layoutSize.y);
  if (columns <= 0 || rows <= 0) return;
  const Float cw = static_cast<Float>(r.width) / columns;
  const Float ch = static_cast<Float>(r.height) / rows;
  Int32 n = 0;
  // Faces are numbered in row-by-row scan order, which fixes the pass order; cells with a negative
  // face are skipped and at most six are taken.
  for (Int32 row = 0; row < rows; ++row) {
    for (Int32 column = 0; column < columns && n < 6; ++column) {
      const ImageArea& cell = LayoutCell(column, row);
      if (cell.face < 0) continue;
      ImageArea& area = faceAreas[n];
      area = cell;
      area.rect = r;
      // Each face gets its grid cell of the channel: for a 4000 by 3000 area in a 4 by 3 cross,
      // cell (1, 2) spans x 1000 to 1999 and y 2000 to 2999.
      area.rect.SetXY1(static_cast<Int32>(column * cw), static_cast<Int32>(row * ch));
      area.rect.SetXY2(static_cast<Int32>((column + 1) * cw - 1.0), static_cast<Int32>((row + 1) * ch - 1.0));
      TRACE("CUBEMAP AREA ch [%d] xy [%d,%d] start [%.2f/%.2f] end [%.2f/%.2f]", n, column, row,
            Single(area.rect.xy1.x), Single(area.rect.xy1.y), Single(area.rect.xy2.x), Single(area.rect.xy2.y));
      ++n;
    }
  }
}

void OrbeloVP::OpenPass(const VideoPostStruct& vps) {
  // The shown time is set even when no pass geometry follows.
  shownTime = vps.time + timeOffset;
  if (passCount <= 0 || faceCount <= 0) return;
  // Faces vary fastest: with six faces and 12 passes, pass 7 is face slot 1 of eye channel 1; the
  // index wraps after the last pass.
  passIndex = (passIndex + 1) % passCount;
  const Int32 faceSlot = passIndex % faceCount;
  const Int32 channel = passIndex / faceCount;
  currentFace = faceAreas[faceSlot < 6 ? faceSlot : 0];
  currentEye = channelAreas[channel < 2 ? channel : 0];
  if (editorRender) {
    workingArea = frameArea;
  } else {
    workingArea = currentFace.rect;
    // The face rect is relative to its eye channel, so it is moved by the channel's origin.
    workingArea.Offset(currentEye.rect.xy1);
  }
  pixelStep = Vector(1.0f / static_cast<float>(workingArea.width), 1.0f / static_cast<float>(workingArea.height), 0.0);
  uvMargin = 10;
  if (isFish) {
    discRadius = workingArea.radius;
    discDiameter = workingArea.minSide;
    // cornerInset is r - r sin 45°; for r = 500 it is about 146.4, and the logo box is the square
    // of that side ending at the area's xy2 corner.
    cornerInset = discRadius - std::sin(PI / 4.0) * discRadius;
    logoBox = AreaRect();
    logoBox.SetXY1(workingArea.xy2.x - cornerInset, workingArea.xy2.y - cornerInset);
    logoBox.SetXY2(workingArea.xy2.x, workingArea.xy2.y);
  }
  PrepareRays();
}


void OrbeloVP::CloseFrameSequence(BaseDocument* doc) {
  BaseDraw* view = doc->GetRenderBaseDraw();
  if (sceneCameraSet && view) view->SetSceneCamera(nullptr, false);
  ReleaseFalloffShader();
  // An editor render replaced the layout with its single-face preview, so the full layout is
  // rebuilt for the next render.
  if (isCubeMap && editorRender) BuildCubeLayout(false);
  renderRunning = false;
  TRACE("------- FINISH -------");
}

void OrbeloVP::BuildCubeLayout(Bool preview) {
  layoutSize = Vector();
  // Every cell is reset, so cells a layout leaves unassigned carry no face from a previous layout.
  for (ImageArea& cell : layoutCells) cell = ImageArea();
  BaseList2D* node = static_cast<BaseList2D*>(Get());
  if (!node) return;
  const BaseContainer* data = node->GetDataInstance();
  // Normalises any stored rotation into 0 to 3, negatives included: -1 gives ((-1 % 4) + 4) % 4 =
  // 3.
  const Int32 r = ((data->GetInt32(ORBELOVP_CROSS_ROTATION) % 4) + 4) % 4;
  const Int32 layout = preview ? ORBELOVP_LAYOUT_SINGLE_FACE : data->GetInt32(ORBELOVP_CUBE_LAYOUT);
  // A slot holding a face outside 0 to 5 becomes CUBE_FACE_NONE.
  auto slot = [data](Int32 k) {
    const Int32 face = data->GetInt32(ORBELOVP_FACE_SLOT + k);
    return face >= 0 && face < 6 ? face : CUBE_FACE_NONE;
  };
  switch (layout) {
    case ORBELOVP_LAYOUT_CROSS_HORIZONTAL:
      // The middle row starts at column r and wraps: with r = 1, L is at (0,1), F at (1,1), R at
      // (2,1) and B at (3,1), and U and D sit above and below F.
      layoutSize = Vector(4, 3, 0);
      LayoutCell(r, 0).face = CUBE_FACE_U;
      LayoutCell(r, 1).face = CUBE_FACE_F;
      LayoutCell((r + 1) % 4, 1).face = CUBE_FACE_R;
      LayoutCell((r + 2) % 4, 1).face = CUBE_FACE_B;
      LayoutCell((r + 3) % 4, 1).face = CUBE_FACE_L;
      LayoutCell(r, 2).face = CUBE_FACE_D;
      break;
    case ORBELOVP_LAYOUT_CROSS_VERTICAL:
      layoutSize = Vector(3, 4, 0);
      LayoutCell(0, r).face = CUBE_FACE_L;
      LayoutCell(1, r).face = CUBE_FACE_F;
      LayoutCell(2, r).face = CUBE_FACE_R;
      LayoutCell(1, (r + 1) % 4).face = CUBE_FACE_D;
      LayoutCell(1, (r + 2) % 4).face = CUBE_FACE_B;
      // In the vertical cross the back face alone is turned 180 degrees.
      LayoutCell(1, (r + 2) % 4).rotation = 180;
      LayoutCell(1, (r + 3) % 4).face = CUBE_FACE_U;
      break;
    case ORBELOVP_LAYOUT_STRIP_6X1:
      layoutSize = Vector(6, 1, 0);
      for (Int32 k = 0; k < 6; ++k) LayoutCell(k, 0).face = slot(k);
      break;
    case ORBELOVP_LAYOUT_GRID_3X2:
      layoutSize = Vector(3, 2, 0);
      for (Int32 k = 0; k < 6; ++k) LayoutCell(k % 3, k / 3).face = slot(k);
      break;
    case ORBELOVP_LAYOUT_STRIP_1X6:
      layoutSize = Vector(1, 6, 0);
      for (Int32 k = 0; k < 6; ++k) LayoutCell(0, k).face = slot(k);
      break;
    case ORBELOVP_LAYOUT_GRID_2X3:
      layoutSize = Vector(2, 3, 0);
      // Slots fill column by column, three rows each.
      for (Int32 k = 0; k < 6; ++k) LayoutCell(k / 3, k % 3).face = slot(k);
      break;
    case ORBELOVP_LAYOUT_SINGLE_FACE: {
      layoutSize = Vector(1, 1, 0);
      Int32 face = data->GetInt32(ORBELOVP_CUBE_FACE);
      // A preview shows the tag's preview face instead; a face outside 0 to 5 leaves the single
      // cell empty.
      if (preview && tagData) face = tagData->GetInt32(ORBELOTAG_PREVIEW_FACE);
      if (face >= 0 && face < 6) LayoutCell(0, 0).face = face;
      break;
    }
    default:
      break;
  }
}


Bool RegisterOrbelo() {
  const Bool ok = RegisterVideoPostPlugin(ID_ORBELOVP, GeLoadString(IDS_ORBELOVP), 32, OrbeloVP::Alloc,
                                          String("Orbelo"), 0, 0);
#ifdef ORBELO_LEGACY_API
  // Reports whether registration succeeded, only in legacy API builds.
  ConsolePrint("Version %s (%s) %s", ORBELO_VERSION, ORBELO_BUILD, ok ? "is ready!" : "failed to load!");
#endif
  return ok;
}
