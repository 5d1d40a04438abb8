// The host's attribute manager: descriptions built from the plug-in's description resources,
// the parameter path as a user drives it, and what plug-ins ask of the user interface
// (message boxes, web pages, commands, redraws). Host-internal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c4d.h"

struct DescriptionAccess {
  static std::vector<std::pair<DescID, BaseContainer>>& Elements(Description& d) { return d.elements_; }
};

namespace host {

// Host property of an element: its symbol in the resource (String).
constexpr Int32 HOST_DESC_SYMBOL = 1000;

// Reads every description resource of the plug-in folder (res/description/*.json) for
// Description::LoadDescription; a damaged file is left out.
void LoadDescriptions(const std::string& pluginFolder);

// One element as the attribute manager shows it.
struct DescribedElement {
  Int32 id = 0;
  std::string symbol;
  Int32 dtype = DTYPE_NONE;
  std::string label;            // the short name when set, else the name
  Int32 depth = 0;              // how many groups enclose it
  std::optional<GeData> value;  // what the parameter path answers, else what a node reads
  bool unset = false;           // never written: the value is what the node's container reads
  bool hidden = false;
  bool enabled = true;
  std::optional<bool> open;     // groups only
  BaseContainer properties;
};
// The node's description hook (the host loads the resource when the hook leaves it
// unloaded), then per element its value through the parameter path and its enabling hook.
// False with an error line when the description cannot be built.
bool DescribeNode(BaseList2D* node, std::vector<DescribedElement>& elements, std::string& error);
// What the user changes in the attribute manager: the parameter path with USERINTERACTION.
bool SetParameterAsUser(BaseList2D* node, Int32 id, const GeData& value);
// A button press: MSG_DESCRIPTION_COMMAND with the button's id; a bitmap button's click sets
// its value through the parameter path as the user's.
bool PressButton(BaseList2D* node, Int32 id);

struct BitmapDeleter {
  void operator()(BaseBitmap* bmp) const { BaseBitmap::Free(bmp); }
};
using BitmapPtr = std::unique_ptr<BaseBitmap, BitmapDeleter>;
// The image a bitmap button shows (MSG_DESCRIPTION_GETBITMAP); null when none is answered.
BitmapPtr ButtonBitmap(BaseList2D* node, Int32 id);
// The node's own icon (MSG_GETCUSTOMICON): a copy of the answered region, or null when the
// node fills none.
BitmapPtr CustomIcon(BaseList2D* node);

// ---- What plug-ins ask of the user interface -------------------------------------------
enum class RequestKind { MessageBox, WebPage, Command, Redraw, NodeMessage };
struct Request {
  RequestKind kind = RequestKind::MessageBox;
  std::string line;          // as printed
  size_t consoleIndex = 0;   // console lines printed before it
};
// A message sent to a node the host keeps without plug-in data (render settings, a camera):
// "node message: TYPE to NOUN "NAME"" (no name when it has none), with " with data" when data
// was passed.
void RecordNodeMessage(const C4DAtom& node, Int32 type, bool withData);
// How GeOutString's yes/no questions are answered; no by default.
void SetMessageAnswer(bool yes);
const std::vector<Request>& Requests();
void ClearRequests();

}  // namespace host
