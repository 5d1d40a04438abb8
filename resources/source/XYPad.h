// The XY pad: a custom GUI that edits a Vector parameter as a point picked on a dome map or
// a panorama map.
#pragma once

#include "c4d.h"

// x, y: the picked point in 0..1 from the map's top-left corner; z above 0 selects the dome
// map; x = y = -1 asks the owner to reset the point.
using XYPadValue = Vector;

class XYPadUserArea : public GeUserArea {
 public:
  ~XYPadUserArea() override = default;
  Bool GetMinSize(Int32& w, Int32& h) override;
  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg) override;
  Bool InputEvent(const BaseContainer& msg) override;
  // Tells the dialog, as its gadget 1000's action, that the value changed.
  void NotifyPadAction();

  XYPadValue value{0.0, 0.0, 0.0};
};

class XYPadGui : public iCustomGui {
 public:
  XYPadGui(const BaseContainer& settings, CUSTOMGUIPLUGIN* plugin);
  ~XYPadGui() override = default;
  Bool CreateLayout() override;
  Bool InitValues() override;
  Bool Command(Int32 id, const BaseContainer& msg) override;
  Int32 CustomGuiWidth() override;
  Int32 CustomGuiHeight() override;
  void CustomGuiRedraw() override;
  Bool SetData(const TriState<GeData>& tristate) override;
  TriState<GeData> GetData() override;

 private:
  // Hands the value to the parent dialog as this GUI's action.
  void SendPadValue(BaseContainer msg);

  XYPadUserArea area_;
};

class XYPadData : public CustomGuiData {
 public:
  ~XYPadData() override = default;
  Int32 GetId() override;
  CDialog* Alloc(const BaseContainer& settings) override;
  void Free(CDialog* dlg, void* userdata) override;
  const Char* GetResourceSym() override;
  Int32 GetResourceDataType(Int32*& table) override;
};

// The area's size for a value: W 100 (dome) or 200 (panorama), H 100.
Int32 PadWidth(const XYPadValue& value);
Int32 PadHeight(const XYPadValue& value);

// Loads a map from the resource folder; null when it is missing. The caller owns the copy.
BaseBitmap* LoadPadMap(const char* name);
void FreePadMaps();

Bool RegisterOrbeloXYPad();
