// The create commands: each puts a new camera tag on the selected camera (or a new one) and
// writes one kind of output's preset into the tag and the camera.
#pragma once

#include <optional>

#include "c4d.h"

// What one create command writes; unset values are left alone.
struct CreatePreset {
  const char* consoleLine;
  Int32 presetId;
  Int32 projection;
  Int32 stereoMethod;
  std::optional<Float> fishFov = std::nullopt;
  std::optional<Int32> fishType = std::nullopt;  // with it the pad vector's preset too
  // The camera changes; a command without a focal length leaves the camera alone.
  std::optional<Float> focus = std::nullopt;
  std::optional<Vector> rotation = std::nullopt;
  Bool liftFromOrigin = false;
};

class OrbeloCreateCamera : public CommandData {
 public:
  // The common part: the camera and its new, active tag.
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;

 protected:
  // The whole command, in one undo group.
  Bool CreateRig(BaseDocument* doc, const CreatePreset& preset);

  BaseObject* camera = nullptr;
  BaseTag* tag = nullptr;

 private:
  void WriteTagPresets(const CreatePreset& preset);
  void ChangeCamera(const CreatePreset& preset);
};

class OrbeloCreateFulldome : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

class OrbeloCreateFisheye : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

class OrbeloCreateLittlePlanet : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

class OrbeloCreatePanorama : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

class OrbeloCreateCylindrical : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

class OrbeloCreateCubemap : public OrbeloCreateCamera {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

Bool RegisterOrbeloCreateFulldome();
Bool RegisterOrbeloCreateFisheye();
Bool RegisterOrbeloCreateLittlePlanet();
Bool RegisterOrbeloCreatePanorama();
Bool RegisterOrbeloCreateCylindrical();
Bool RegisterOrbeloCreateCubemap();
