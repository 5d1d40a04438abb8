// The host's side of dialogs, user areas and custom GUIs: what the host program and the host
// tests use beyond the SDK. Plug-in code never includes this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c4d.h"
#include "image_io.h"

// The host's record of a custom GUI registration.
struct CUSTOMGUIPLUGIN {
  Int32 id = 0;
  std::string name;
  Int32 info = 0;
};

struct CustomGuiAccess {
  static void SetPlugin(CustomGuiData& data, CUSTOMGUIPLUGIN* plugin) { data.plugin_ = plugin; }
};

namespace host {

// ---- Interface colours ---------------------------------------------------------------
// The theme's colour of an interface colour id; black for ids the theme does not know.
Vector InterfaceColour(Int32 id);

// ---- Function libraries --------------------------------------------------------------
// The record installed under id, or null.
const C4DLibrary* FindLibrary(Int32 id);
void ClearLibraries();

// ---- Dialog layout -------------------------------------------------------------------
// A user-area gadget as the dialog's layout asked for it: AddUserArea's id, layout flags and
// initial size, and the USERAREAFLAGS of the area attached to it (0 while none is).
struct UserAreaGadget {
  Int32 id = 0;
  Int32 flags = 0;
  Int32 initw = 0;
  Int32 inith = 0;
  Int32 areaFlags = 0;
  bool operator==(const UserAreaGadget&) const = default;
};
// The dialog's user-area gadgets in the order they were added.
std::vector<UserAreaGadget> UserAreaGadgets(const GeDialog& dialog);

// ---- User areas ----------------------------------------------------------------------
// Places the area at (left, top) in global coordinates with its size in pixels.
void PlaceUserArea(GeUserArea& area, Int32 left, Int32 top, Int32 width, Int32 height);
// What the host's event loop does between events: paints the area (DrawMsg over the whole
// area) when a redraw was asked for since it was last painted. False when there was nothing
// to paint, or the area has no size yet.
bool PaintUserArea(GeUserArea& area);
// Shows the area: paints what was asked for, then answers its pixels.
FloatImage UserAreaImage(GeUserArea& area);

// One drawing call of the area's last painting, with the pen colour id it was made with.
enum class DrawOp { Clip, Rectangle, Bitmap, Line };
struct UserAreaCall {
  DrawOp op = DrawOp::Clip;
  Int32 x1 = 0;
  Int32 y1 = 0;
  Int32 x2 = 0;
  Int32 y2 = 0;
  Int32 pen = 0;
  bool operator==(const UserAreaCall&) const = default;
};
const std::vector<UserAreaCall>& UserAreaDrawCalls(const GeUserArea& area);

// ---- Scripted input ------------------------------------------------------------------
// A press starts a drag; the area's polls then see the press, each following move or
// release, and the button up once the script has nothing more for this press.
struct PointerEvent {
  enum class Kind { Press, Move, Release };
  Kind kind = Kind::Press;
  Int32 x = 0;  // the area's own coordinates
  Int32 y = 0;
  Int32 channel = BFM_INPUT_MOUSELEFT;
  bool doubleClick = false;
  // The button is up again before the area first polls it.
  bool releasedAtPoll = false;
};
// The largest pointer coordinate a script may give: past it a position is no screen pixel,
// and single precision no longer holds it exactly.
constexpr Int32 kMaxPointerCoordinate = 1 << 24;
// "down X,Y", "double X,Y", "click X,Y" (released before the first poll), each optionally
// followed by "right" or "middle"; "move X,Y"; "up"; separated by ';'. Nothing with the
// reason in error when the text is malformed.
std::optional<std::vector<PointerEvent>> ParsePointerScript(const std::string& text, std::string& error);
// Hands the events to the area: each press as an input message, polls answered from what
// follows, the area painted before each press and after the last as an event loop does.
// Answers, per press, whether the area handled it.
std::vector<bool> FeedPointer(GeUserArea& area, const std::vector<PointerEvent>& events);

// ---- Custom GUI elements -------------------------------------------------------------
// Global position of an element's area: where the attribute manager shows it.
constexpr Int32 kElementLeft = 24;
constexpr Int32 kElementTop = 160;

// One parameter of a node shown in the attribute manager by a custom GUI: the GUI made by
// the registration, laid out at its own size and fed the parameter's value. An action the
// GUI sends sets the parameter through the parameter path, as a user's edit, and hands the
// stored value back.
class CustomGuiElement {
 public:
  // Null with error when no registered custom GUI has that resource symbol and an
  // installed library, the GUI does not edit the parameter's type or cannot be made.
  static std::unique_ptr<CustomGuiElement> Create(BaseList2D* node, Int32 paramId, const std::string& guiSymbol,
                                                  std::string& error);
  ~CustomGuiElement();
  CustomGuiElement(const CustomGuiElement&) = delete;
  CustomGuiElement& operator=(const CustomGuiElement&) = delete;

  iCustomGui& Gui() const { return *gui_; }
  // The GUI's first user area; null when it has none.
  GeUserArea* Area() const { return area_; }
  // Every value the GUI sent with an action, in order.
  const std::vector<GeData>& Actions() const { return actions_; }
  TriState<GeData> Value() const;
  // Whether the node's description enables the element (until set, it is): a host feeds a
  // disabled one no input and draws it greyed.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // Redraws the GUI, shows it and answers its area's pixels, greyed when it is disabled.
  FloatImage Draw();

 private:
  CustomGuiElement() = default;
  void OnParentMessage(const BaseContainer& msg);
  void Layout();

  std::shared_ptr<CustomGuiData> data_;
  const CustomGuiLib* lib_ = nullptr;
  CDialog* handle_ = nullptr;
  iCustomGui* gui_ = nullptr;
  GeUserArea* area_ = nullptr;
  BaseList2D* node_ = nullptr;
  Int32 paramId_ = 0;
  bool enabled_ = true;
  std::vector<GeData> actions_;
};

}  // namespace host
