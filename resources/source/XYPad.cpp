// The XY pad: registration, the GUI dialog and its drawing and input area.
#include "XYPad.h"

#include <algorithm>
#include <memory>
#include <new>

#include "OrbeloIds.h"

namespace {

// The user area's gadget id. NotifyPadAction sends it as the action id, and Command recognises the
// area's action by it.
constexpr Int32 kPadGadget = 1000;
// Half the length of each stroke of the cross marker, so the cross spans 9 pixels, from c-4 to
// c+4.
constexpr Int32 kMarkerArm = 4;

// Lets unique_ptr release a bitmap through BaseBitmap::Free instead of delete.
struct BitmapFree {
  void operator()(BaseBitmap* bmp) const { BaseBitmap::Free(bmp); }
};
using PadMap = std::unique_ptr<BaseBitmap, BitmapFree>;

// The library record the host keeps while the module is loaded.
CustomGuiLib g_library;
// The two maps are loaded at registration and shared by every pad. A missing file leaves its map
// null, and DrawMsg then draws only the background and the marker.
PadMap g_domeMap;
PadMap g_panoMap;

// Zero or a negative z selects the panorama map.
bool IsDome(const XYPadValue& value) { return value.z > 0.0; }

// A marker coordinate truncated toward zero; far-off values stay far off without
// overflowing the arms.
Int32 MarkerCoordinate(Float v) { return ClampToInt32(std::clamp(v, -1.0e9, 1.0e9)); }

}  // namespace

Int32 PadWidth(const XYPadValue& value) { return IsDome(value) ? 100 : 200; }
Int32 PadHeight(const XYPadValue&) { return 100; }

BaseBitmap* LoadPadMap(const char* name) {
  // AutoBitmap frees its own bitmap when it leaves scope, so only the clone survives, and the
  // caller owns it.
  AutoBitmap bmp(GeGetPluginResourcePath() + Filename(name), 1.0);
  return bmp.Get() ? bmp.Get()->GetClone() : nullptr;
}

void FreePadMaps() {
  // Calling this again finds null pointers and frees nothing.
  g_domeMap.reset();
  g_panoMap.reset();
}

// ---- XYPadUserArea ---------------------------------------------------------------------

Bool XYPadUserArea::GetMinSize(Int32& w, Int32& h) {
  w = PadWidth(value);
  h = PadHeight(value);
  return true;
}

void XYPadUserArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer&) {
  SetClippingRegion(x1, y1, x2, y2);
  DrawSetPen(COLOR_BG);
  DrawRectangle(x1, y1, x2, y2);

  const Int32 w = PadWidth(value);
  const Int32 h = PadHeight(value);
  // The map is scaled to fill the pad's whole size, whatever the size of the file.
  if (const BaseBitmap* map = IsDome(value) ? g_domeMap.get() : g_panoMap.get()) {
    DrawBitmap(map, 0, 0, w, h, 0, 0, map->GetBw(), map->GetBh(), BMP_NORMALSCALED);
  }

  // Values from 0 to 1 map to pixels 0 to w-1. For example, on a dome with x1=0, value 0.5 gives
  // 49.5, which truncates to 49. The reset value -1 lands about one pad-width off the area, where
  // the clipping region hides the marker.
  const Int32 cx = MarkerCoordinate(x1 + (w - 1) * value.x);
  const Int32 cy = MarkerCoordinate(y1 + (h - 1) * value.y);
  DrawSetPen(COLOR_TEXTFOCUS);
  DrawLine(cx, cy - kMarkerArm, cx, cy + kMarkerArm, 1.0, LINESTYLE::NORMAL);
  DrawLine(cx - kMarkerArm, cy, cx + kMarkerArm, cy, 1.0, LINESTYLE::NORMAL);
}

Bool XYPadUserArea::InputEvent(const BaseContainer& msg) {
  if (msg.GetInt32(BFM_INPUT_DEVICE) != BFM_INPUT_MOUSE) return false;
  if (msg.GetInt32(BFM_INPUT_CHANNEL) != BFM_INPUT_MOUSELEFT) return false;

  // first is true only for the sample taken at the press. It tells a press outside the disc apart
  // from a drag that leaves the disc.
  Bool first = true;
  BaseContainer state;
  // The drag keeps the GUI thread until the button is up.
  while (GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state) && state.GetInt32(BFM_INPUT_VALUE) != 0) {
    // A double-click stores x = y = -1, the reset request, and leaves the loop; the notification
    // after the loop still reports it.
    if (msg.GetBool(BFM_INPUT_DOUBLECLICK)) {
      value.x = -1.0;
      value.y = -1.0;
      break;
    }
    Int32 px = state.GetInt32(BFM_INPUT_X);
    Int32 py = state.GetInt32(BFM_INPUT_Y);
    Global2Local(&px, &py);
    // The position is divided by the pad size, not by size-1, and then clamped. For example, px
    // 150 on a 200-wide panorama gives 0.75.
    Float32 u = std::clamp(Float32(px) / Float32(PadWidth(value)), 0.0f, 1.0f);
    Float32 v = std::clamp(Float32(py) / Float32(PadHeight(value)), 0.0f, 1.0f);
    if (IsDome(value)) {
      // On the dome, u and v are remapped from 0..1 to -1..1, so a length above 1 lies outside the
      // disc inscribed in the pad.
      const Vector d(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0);
      if (d.GetLength() > 1.0) {
        // A press outside the disc is ignored; a drag leaving it stays on the rim.
        if (first) break;
        // Pulls the point onto the rim. For example, d=(1,1) normalizes to about (0.707,0.707),
        // which gives u = v ≈ 0.854.
        const Vector rim = (d / d.GetLength() + Vector(1.0, 1.0, 0.0)) * 0.5;
        u = Float32(rim.x);
        v = Float32(rim.y);
      }
    }
    value.x = u;
    value.y = v;
    // The pad redraws and notifies on every sample, so the parent follows the drag live.
    Redraw(false);
    NotifyPadAction();
    first = false;
  }
  // One more notice is sent after the loop, even when the loop never ran or stopped at its first
  // sample.
  NotifyPadAction();
  return true;
}

void XYPadUserArea::NotifyPadAction() {
  BaseContainer action(BFM_ACTION);
  action.SetInt32(BFM_ACTION_ID, kPadGadget);
  BaseContainer result;
  // The action goes to the dialog that hosts the area, which is the XYPadGui; its Command forwards
  // the action.
  if (GeDialog* dialog = GetDialog()) dialog->Message(action, result);
}

// ---- XYPadGui --------------------------------------------------------------------------

XYPadGui::XYPadGui(const BaseContainer& settings, CUSTOMGUIPLUGIN* plugin) : iCustomGui(settings, plugin) {}

Bool XYPadGui::CreateLayout() {
  AddUserArea(kPadGadget, BFH_SCALEFIT | BFV_SCALEFIT, 100, 100);
  AttachUserArea(area_, kPadGadget, USERAREAFLAGS::COREMESSAGE);
  return true;
}

Bool XYPadGui::InitValues() { return true; }

Bool XYPadGui::Command(Int32 id, const BaseContainer& msg) {
  // Actions from other gadgets are ignored, but they are still reported as handled.
  if (id == kPadGadget) SendPadValue(msg);
  return true;
}

void XYPadGui::SendPadValue(BaseContainer msg) {
  // The area's gadget id is replaced with this GUI's own id, and the value with the area's current
  // vector, so the parent sees the pad as one parameter.
  msg.SetInt32(BFM_ACTION_ID, GetId());
  msg.RemoveData(BFM_ACTION_VALUE);
  msg.SetData(BFM_ACTION_VALUE, GetData().GetValue());
  SendParentMessage(msg);
}

Int32 XYPadGui::CustomGuiWidth() {
  Int32 w = 0;
  Int32 h = 0;
  // Both size queries go through GetMinSize, so the size follows value.z.
  area_.GetMinSize(w, h);
  return w;
}

Int32 XYPadGui::CustomGuiHeight() {
  Int32 w = 0;
  Int32 h = 0;
  area_.GetMinSize(w, h);
  return h;
}

void XYPadGui::CustomGuiRedraw() { area_.Redraw(false); }

Bool XYPadGui::SetData(const TriState<GeData>& tristate) {
  // The vector arrives whole, so its z can switch the map, and with it the width, on the next
  // redraw.
  area_.value = tristate.GetValue().GetVector();
  area_.Redraw(false);
  return true;
}

TriState<GeData> XYPadGui::GetData() { return TriState<GeData>(GeData(area_.value)); }

// ---- XYPadData -------------------------------------------------------------------------

Int32 XYPadData::GetId() { return ID_XYPAD; }

CDialog* XYPadData::Alloc(const BaseContainer& settings) {
  // The host owns the GUI from here and hands it back to Free.
  auto* gui = new (std::nothrow) XYPadGui(settings, GetPlugin());
  return gui ? gui->Get() : nullptr;
}

void XYPadData::Free(CDialog* dlg, void* userdata) {
  if (!dlg) return;
  // Deletes through userdata rather than through dlg.
  delete static_cast<XYPadGui*>(static_cast<iCustomGui*>(userdata));
}

const Char* XYPadData::GetResourceSym() { return "XYPAD"; }

Int32 XYPadData::GetResourceDataType(Int32*& table) {
  // The pad edits only vector parameters.
  static Int32 types[] = {DTYPE_VECTOR};
  table = types;
  return 1;
}

// ---- Registration ----------------------------------------------------------------------

Bool RegisterOrbeloXYPad() {
  g_library = CustomGuiLib{};
  FillBaseCustomGui(g_library);
  // The library is installed before the maps are loaded, so a failed install returns false before
  // any bitmap exists.
  if (!InstallLibrary(ID_XYPAD, &g_library, 1000, sizeof(g_library))) return false;
  // A missing map file is not an error here; it leaves that map null.
  g_domeMap.reset(LoadPadMap("map_dome.png"));
  g_panoMap.reset(LoadPadMap("map_pano.png"));
  return RegisterCustomGuiPlugin("XY Pad", 2, NewObjClear<XYPadData>());
}
