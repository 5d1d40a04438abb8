// Dialogs, user areas, input events and custom GUI plug-ins of the host SDK.
#pragma once

#include <memory>

#include "c4d_bitmap.h"
#include "c4d_description.h"
#include "c4d_gedata.h"
#include "c4d_nodedata.h"

class CDialog;
class GeDialog;
class iCustomGui;
struct CUSTOMGUIPLUGIN;
struct CustomProperty;
struct UserAreaState;

// Gadget messages and their entries.
constexpr Int32 BFM_ACTION = 1100100;
constexpr Int32 BFM_ACTION_ID = 1;
constexpr Int32 BFM_ACTION_VALUE = 2;
constexpr Int32 BFM_INPUT = 1100101;

// Entries of an input message or polled state.
constexpr Int32 BFM_INPUT_DEVICE = 10;
constexpr Int32 BFM_INPUT_CHANNEL = 11;
constexpr Int32 BFM_INPUT_VALUE = 12;
constexpr Int32 BFM_INPUT_X = 13;
constexpr Int32 BFM_INPUT_Y = 14;
constexpr Int32 BFM_INPUT_DOUBLECLICK = 15;
// Devices and channels.
constexpr Int32 BFM_INPUT_MOUSE = 1100110;
constexpr Int32 BFM_INPUT_KEYBOARD = 1100111;
constexpr Int32 BFM_INPUT_MOUSELEFT = 1;
constexpr Int32 BFM_INPUT_MOUSERIGHT = 2;
constexpr Int32 BFM_INPUT_MOUSEMIDDLE = 3;

// Layout flags of a gadget.
constexpr Int32 BFV_SCALEFIT = 7;
constexpr Int32 BFH_SCALEFIT = 56;

enum class USERAREAFLAGS : Int32 { NONE = 0, COREMESSAGE = 4 };

// Interface colours by id, as the host's theme gives them.
constexpr Int32 COLOR_BG = 1000;
constexpr Int32 COLOR_TEXTFOCUS = 1004;

// Drawing mode of GeUserArea::DrawBitmap: the source rectangle scaled into the target.
constexpr Int32 BMP_NORMALSCALED = 256;
enum class LINESTYLE : Int32 { NORMAL = 0 };

// A value as the attribute manager hands it over, which may stand for several nodes.
template <class T>
class TriState {
 public:
  TriState() = default;
  explicit TriState(const T& value) : value_(value) {}
  const T& GetValue() const { return value_; }

 private:
  T value_{};
};

// A drawing and input area inside a dialog's user-area gadget. Coordinates are the area's
// own pixels, (0, 0) at its top-left; rectangles and lines include both end points.
class GeUserArea {
 public:
  GeUserArea();
  GeUserArea(const GeUserArea&) = delete;
  GeUserArea& operator=(const GeUserArea&) = delete;
  virtual ~GeUserArea();

  virtual Bool GetMinSize(Int32& w, Int32& h);
  // Draws the region; the default fills it with COLOR_BG.
  virtual void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg);
  // An input message (BFM_INPUT); true when the area handled it.
  virtual Bool InputEvent(const BaseContainer& msg);

  // Asks for the area to be drawn again: the host paints it once, when it next shows it
  // (DrawMsg), however often it was asked; threaded is for calls from other threads.
  void Redraw(Bool threaded = false);
  GeDialog* GetDialog() const;
  Int32 GetWidth() const;
  Int32 GetHeight() const;

  void SetClippingRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
  void DrawSetPen(Int32 colorId);
  void DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
  void DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2, Float lineWidth, LINESTYLE style);
  // Draws the source rectangle (x, y, w, h) of bmp into the target rectangle (wx, wy, ww, wh).
  void DrawBitmap(const BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x, Int32 y, Int32 w, Int32 h,
                  Int32 mode);

  // The current state of a device's channel (BFM_INPUT_VALUE, BFM_INPUT_X, BFM_INPUT_Y in
  // global coordinates); false when it cannot be read.
  Bool GetInputState(Int32 askdevice, Int32 askchannel, BaseContainer& res);
  // Turns global coordinates into the area's own.
  Bool Global2Local(Int32* x, Int32* y) const;

 private:
  friend struct UserAreaAccess;
  std::unique_ptr<UserAreaState> state_;
};

class GeDialog {
 public:
  GeDialog();
  GeDialog(const GeDialog&) = delete;
  GeDialog& operator=(const GeDialog&) = delete;
  virtual ~GeDialog();

  virtual Bool CreateLayout();
  virtual Bool InitValues();
  virtual Bool Command(Int32 id, const BaseContainer& msg);
  // The default turns BFM_ACTION into Command with the message's BFM_ACTION_ID.
  virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

  // A user-area gadget of the given layout flags and initial size; false when the id is taken.
  Bool AddUserArea(Int32 id, Int32 flags, Int32 initw = 0, Int32 inith = 0);
  // Puts the area into the user-area gadget id; false when there is no such gadget.
  Bool AttachUserArea(GeUserArea& ua, Int32 id, USERAREAFLAGS flags = USERAREAFLAGS::NONE);
  // The dialog's own gadget id in its parent.
  Int32 GetId() const;
  // Hands msg to the parent dialog; false when there is none.
  Bool SendParentMessage(const BaseContainer& msg);
  // The host's handle of this dialog.
  CDialog* Get() const;

 private:
  friend struct DialogAccess;
  std::unique_ptr<CDialog> state_;
};

class SubDialog : public GeDialog {};

// A GUI for one parameter in the attribute manager.
class iCustomGui : public SubDialog {
 public:
  iCustomGui(const BaseContainer& settings, CUSTOMGUIPLUGIN* plugin);

  virtual Int32 CustomGuiWidth();
  virtual Int32 CustomGuiHeight();
  virtual void CustomGuiRedraw();
  virtual Bool SetData(const TriState<GeData>& tristate);
  virtual TriState<GeData> GetData();

  const BaseContainer& GetSettings() const { return settings_; }
  CUSTOMGUIPLUGIN* GetPlugin() const { return plugin_; }

 private:
  BaseContainer settings_;
  CUSTOMGUIPLUGIN* plugin_ = nullptr;
};

// The registration object of a custom GUI: makes and frees its GUIs.
class CustomGuiData : public BaseData {
 public:
  virtual Int32 GetId() = 0;
  // A new GUI for these settings; its host handle, or null.
  virtual CDialog* Alloc(const BaseContainer& settings) = 0;
  // Frees the GUI of dlg; userdata is the iCustomGui that Alloc made.
  virtual void Free(CDialog* dlg, void* userdata) = 0;
  // Symbol by which description resources name the GUI.
  virtual const Char* GetResourceSym() = 0;
  virtual CustomProperty* GetProperties();
  // Points table at the data types the GUI edits and answers their count.
  virtual Int32 GetResourceDataType(Int32*& table) = 0;

  // The host's record of this registration.
  CUSTOMGUIPLUGIN* GetPlugin() const { return plugin_; }

 private:
  friend struct CustomGuiAccess;
  CUSTOMGUIPLUGIN* plugin_ = nullptr;
};

// A function library a module installs with the host.
struct C4DLibrary {
  Int32 version = 0;
  Int32 size = 0;
};

// The library of a custom GUI: the host reaches the module's GUIs through these entries.
struct CustomGuiLib : C4DLibrary {
  Int32 (*CustomGuiWidth)(iCustomGui* gui) = nullptr;
  Int32 (*CustomGuiHeight)(iCustomGui* gui) = nullptr;
  void (*CustomGuiRedraw)(iCustomGui* gui) = nullptr;
  Bool (*SetData)(iCustomGui* gui, const TriState<GeData>& tristate) = nullptr;
  TriState<GeData> (*GetData)(iCustomGui* gui) = nullptr;
};

// Fills the entries with the module's own calls of the iCustomGui hooks.
inline void FillBaseCustomGui(CustomGuiLib& lib) {
  lib.CustomGuiWidth = [](iCustomGui* gui) { return gui->CustomGuiWidth(); };
  lib.CustomGuiHeight = [](iCustomGui* gui) { return gui->CustomGuiHeight(); };
  lib.CustomGuiRedraw = [](iCustomGui* gui) { gui->CustomGuiRedraw(); };
  lib.SetData = [](iCustomGui* gui, const TriState<GeData>& tristate) { return gui->SetData(tristate); };
  lib.GetData = [](iCustomGui* gui) { return gui->GetData(); };
}

// Installs lib under id; the record must stay alive while the module is loaded. False when
// the id is taken or the size is too small for a library record.
Bool InstallLibrary(Int32 id, C4DLibrary* lib, Int32 version, Int32 size);
// The host takes ownership of dat; null or a taken id is refused.
Bool RegisterCustomGuiPlugin(const String& name, Int32 info, CustomGuiData* dat);
