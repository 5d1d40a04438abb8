/*
 * Turns each create command into one undoable action. The shared Execute takes the active camera
 * or inserts a new one, then puts a fresh, selected tag on it. CreateRig wraps that step in an
 * undo group, records the video post and camera, sets the tag's preset id, and writes the preset's
 * tag values and camera changes. The six command classes differ only in the constant preset they
 * pass, and each registration function ties a class to its command id, name string and icon. The
 * camera and tag members carry the objects from Execute to the preset writers, so those writers
 * must run only after Execute succeeds.
 */
#include "OrbeloCreate.h"

#include "CommandRegistration.h"
#include "OrbeloIds.h"
#include "OrbeloTagParams.h"
#include "utilities.h"

namespace {

// The map's centre on the dome map.
constexpr Vector kPadCentre{0.5, 0.5, 1.0};
// Where Little Planet puts a camera standing at the origin.
constexpr Vector kPlanetHeight{0.0, 200.0, 0.0};

// Fields follow CreatePreset order: console line, command id, projection, stereo method, then the
// optional fish field of view, fish type, focal length, rotation and lift flag. Fulldome leaves
// the field of view alone, uses fish type 1, focal length 8 and rotation (0, PI05, 0).
const CreatePreset kFulldome{"Creating Fulldome camera", ID_ORBELOCREATE_FULLDOME, ORBELOTAG_PROJECTION_FISH, 2,
                             std::nullopt, 1, 8.0, Vector(0.0, PI05, 0.0)};
const CreatePreset kFisheye{"Creating Fisheye camera", ID_ORBELOCREATE_FISHEYE, ORBELOTAG_PROJECTION_FISH, 3,
                            std::nullopt, 0, 8.0, std::nullopt};
// 315 degrees through the single-precision factor, multiplied as floats.
const CreatePreset kLittlePlanet{"Creating Little Planet camera", ID_ORBELOCREATE_LITTLEPLANET,
                                 ORBELOTAG_PROJECTION_FISH, 3, static_cast<Float>(315.0f * 0.017453292f), 0, 8.0,
                                 Vector(0.0, -PI05, 0.0), true};
// Panorama and Cylindrical give no focal length, so ChangeCamera returns at once and only the tag
// values change.
const CreatePreset kPanorama{"Creating 360 Panorama camera", ID_ORBELOCREATE_PANORAMA, ORBELOTAG_PROJECTION_PANORAMA,
                             2};
const CreatePreset kCylindrical{"Creating Cylindrical camera", ID_ORBELOCREATE_CYLINDRICAL,
                                ORBELOTAG_PROJECTION_CYLINDRICAL, 2};
// Cubemap gives a focal length of 18 but no fish type, so the pad vector keeps its value; with no
// rotation, the camera keeps its orientation.
const CreatePreset kCubemap{"Creating Cubemap camera", ID_ORBELOCREATE_CUBEMAP, ORBELOTAG_PROJECTION_CUBEMAP, 2,
                            std::nullopt, std::nullopt, 18.0, std::nullopt};

// Returns the first video post of the plug-in's type in the active render data, or null when there
// is no render data or no such post; callers must pass a non-null document.
BaseVideoPost* FindVideoPost(BaseDocument* doc) {
  RenderData* rd = doc->GetActiveRenderData();
  for (BaseVideoPost* vp = rd ? rd->GetFirstVideoPost() : nullptr; vp; vp = vp->GetNext()) {
    if (vp->GetType() == ID_ORBELOVP) return vp;
  }
  return nullptr;
}

// The tag's initialisation places the video post in the active document, so the document
// the command works on is the active one while the tag is made.
class ActiveDocumentScope {
 public:
  // Saves the currently active document before switching, and the destructor restores it, so the
  // switch lasts only for the enclosing block, even if that block is left early.
  explicit ActiveDocumentScope(BaseDocument* doc) : previous_(GetActiveDocument()) { SetActiveDocument(doc); }
  ~ActiveDocumentScope() { SetActiveDocument(previous_); }
  ActiveDocumentScope(const ActiveDocumentScope&) = delete;
  ActiveDocumentScope& operator=(const ActiveDocumentScope&) = delete;

 private:
  BaseDocument* previous_;
};

}  // namespace

// Reuses the selected object when it is a camera; otherwise a new camera goes into the object list
// with its own undo step. Returns false for a null document or a failed allocation; a new camera
// already inserted stays in the document when the tag cannot be made.
Bool OrbeloCreateCamera::Execute(BaseDocument* doc, GeDialog*) {
  if (!doc) return false;
  BaseObject* active = doc->GetActiveObject();
  if (active && active->IsInstanceOf(Ocamera)) {
    camera = active;
  } else {
    camera = BaseObject::Alloc(Ocamera);
    if (!camera) return false;
    doc->InsertObject(camera, nullptr, nullptr);
    doc->AddUndo(UNDOTYPE::NEWOBJ, camera);
  }
  {
    const ActiveDocumentScope scope(doc);
    // Allocated inside the scope so the tag's Init finds or inserts the video post in doc, not in
    // whichever document was active before.
    tag = BaseTag::Alloc(ID_ORBELOTAG);
  }
  if (!tag) return false;
  camera->InsertTag(tag, nullptr);
  doc->AddUndo(UNDOTYPE::NEWOBJ, tag);
  // Marks the tag active and makes it the only selected tag.
  tag->SetBit(BIT_ACTIVE);
  doc->SetActiveTag(tag, SELECTION_NEW);
  return true;
}

// The undo group opens before Execute so the new camera and tag share one undo step with the
// preset changes; every return after StartUndo closes the group first.
Bool OrbeloCreateCamera::CreateRig(BaseDocument* doc, const CreatePreset& preset) {
#ifndef ORBELO_LEGACY_API
  ConsolePrint("%s", preset.consoleLine);
#endif
  if (!doc) return false;
  doc->StartUndo();
  // Checked before Execute because the tag's Init may insert the video post; comparing before and
  // after tells whether this command created it.
  const Bool hadVideoPost = FindVideoPost(doc) != nullptr;
  if (!OrbeloCreateCamera::Execute(doc, nullptr)) {
    doc->EndUndo();
    return false;
  }
  // The tag answers the preset id by changing the camera and the video post, so their
  // states are recorded before it is set.
  if (BaseVideoPost* vp = FindVideoPost(doc)) {
    // A post this command inserted gets a new-object undo, so undoing removes it instead of only
    // reverting its values.
    if (!hadVideoPost) doc->AddUndo(UNDOTYPE::NEWOBJ, vp);
    doc->AddUndo(UNDOTYPE::CHANGE, vp);
  }
  doc->AddUndo(UNDOTYPE::CHANGE, camera);
  tag->SetParameter(DescID(ORBELOTAG_PRESET), GeData(preset.presetId), DESCFLAGS_SET::NONE);
  WriteTagPresets(preset);
  ChangeCamera(preset);
  doc->EndUndo();
  // Tells the host the scene changed, so views and managers refresh.
  EventAdd(0);
  return true;
}

// Writes straight into the tag's container rather than through SetParameter, unlike the preset id
// above.
void OrbeloCreateCamera::WriteTagPresets(const CreatePreset& preset) {
  BaseContainer* data = tag->GetDataInstance();
  if (preset.fishFov) data->SetFloat(ORBELOTAG_FISH_FOV, *preset.fishFov);
  data->SetInt32(ORBELOTAG_PROJECTION, preset.projection);
  if (preset.fishType) data->SetInt32(ORBELOTAG_FISH_TYPE, *preset.fishType);
  data->SetInt32(ORBELOTAG_STEREO_METHOD, preset.stereoMethod);
  if (preset.fishType) data->SetVector(ORBELOTAG_XYPAD, kPadCentre);
}

void OrbeloCreateCamera::ChangeCamera(const CreatePreset& preset) {
  if (!preset.focus) return;
  // Little Planet lifts only a camera still at the origin, moving it to (0, 200, 0); a camera
  // placed elsewhere keeps its position.
  if (preset.liftFromOrigin && camera->GetRelPos() == Vector(0.0)) camera->SetRelPos(kPlanetHeight);
  if (preset.rotation) camera->SetRelRot(*preset.rotation);
  // The cast relies on Execute keeping or making only objects of the camera type.
  static_cast<CameraObject*>(camera)->SetFocus(*preset.focus);
  camera->Message(HOST_MSG_UPDATE);
}

// Each command passes its own constant preset; all other behaviour is shared through CreateRig.
Bool OrbeloCreateFulldome::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kFulldome); }
Bool OrbeloCreateFisheye::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kFisheye); }
Bool OrbeloCreateLittlePlanet::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kLittlePlanet); }
Bool OrbeloCreatePanorama::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kPanorama); }
Bool OrbeloCreateCylindrical::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kCylindrical); }
Bool OrbeloCreateCubemap::Execute(BaseDocument* doc, GeDialog*) { return CreateRig(doc, kCubemap); }

Bool RegisterOrbeloCreateFulldome() {
  return RegisterMenuCommand<OrbeloCreateFulldome>(ID_ORBELOCREATE_FULLDOME, IDS_ORBELOCREATE_FULLDOME,
                                                   "orbelotag_fish.tif");
}

Bool RegisterOrbeloCreateFisheye() {
  return RegisterMenuCommand<OrbeloCreateFisheye>(ID_ORBELOCREATE_FISHEYE, IDS_ORBELOCREATE_FISHEYE,
                                                  "orbelotag_fish.tif");
}

Bool RegisterOrbeloCreateLittlePlanet() {
  return RegisterMenuCommand<OrbeloCreateLittlePlanet>(ID_ORBELOCREATE_LITTLEPLANET, IDS_ORBELOCREATE_LITTLEPLANET,
                                                       "orbelotag_fish.tif");
}

Bool RegisterOrbeloCreatePanorama() {
  return RegisterMenuCommand<OrbeloCreatePanorama>(ID_ORBELOCREATE_PANORAMA, IDS_ORBELOCREATE_PANORAMA,
                                                   "orbelotag_pano.tif");
}

Bool RegisterOrbeloCreateCylindrical() {
  return RegisterMenuCommand<OrbeloCreateCylindrical>(ID_ORBELOCREATE_CYLINDRICAL, IDS_ORBELOCREATE_CYLINDRICAL,
                                                      "orbelotag_cylindrical.tif");
}

Bool RegisterOrbeloCreateCubemap() {
  return RegisterMenuCommand<OrbeloCreateCubemap>(ID_ORBELOCREATE_CUBEMAP, IDS_ORBELOCREATE_CUBEMAP,
                                                  "orbelotag_skybox.tif");
}
