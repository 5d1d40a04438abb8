// The camera tag: turns a scene camera into an immersive camera and keeps the video post in
// the render settings.
#pragma once

#include "OrbeloTagGizmo.h"
#include "c4d.h"

class OrbeloTag : public TagData {
 public:
  static NodeData* Alloc();

  Bool Init(GeListNode* node) override;
  void Free(GeListNode* node) override;
  EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority,
                          EXECUTIONFLAGS flags) override;
  Bool Draw(BaseTag* tag, BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh) override;

  // Attribute manager and messages (OrbeloTagDescription.cpp).
  Bool Message(GeListNode* node, Int32 type, void* data) override;
  Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) override;
  Bool GetDParameter(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags) override;
  Bool SetDParameter(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_SET& flags) override;
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_ENABLE flags,
                    const BaseContainer* itemdesc) override;

  // The video post in the active render settings of doc (or of the tag's or the active
  // document); with create, a missing one is inserted first.
  BaseVideoPost* GetOrAddVideoPost(BaseDocument* doc, Bool create);
  // The stereoscopic switch of the active render settings of node's (or the tag's) document.
  Bool IsStereoRendering(GeListNode* node);
  // Writes the vertical extent, the aspect ratios and their labels.
  void UpdateAspectLabels(GeListNode* node);

 private:
  BaseTag* Node() const { return static_cast<BaseTag*>(Get()); }

  AutoAlloc<BaseBitmap> icons[2];
  AutoAlloc<BaseBitmap> sideImages[6];
  GizmoLines gizmo;
};

Bool RegisterOrbeloTag();
