// Dialogs, custom GUI libraries and the attribute manager's custom GUI elements.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "gui_host.h"
#include "host.h"

// The host's side of a dialog: its gadgets and where its parent messages go.
class CDialog {
 public:
  // Pairs the layout AddUserArea asked for with the area AttachUserArea attached, which is null
  // until then.
  struct UserAreaGadget {
    host::UserAreaGadget layout;
    GeUserArea* area = nullptr;
  };

  GeDialog* owner = nullptr;
  Int32 id = 0;
  // Receives SendParentMessage's messages. It is empty unless set, as CustomGuiElement::Create
  // sets it.
  std::function<void(const BaseContainer&)> parent;
  std::vector<UserAreaGadget> userAreas;
};

// Attaches an area to its dialog and gadget; defined with the user areas.
void AttachToDialog(GeUserArea& area, GeDialog* dialog);

namespace {

// Maps an id to an installed library record. The map holds pointers only and does not own the
// records.
std::map<Int32, C4DLibrary*>& Libraries() {
  static std::map<Int32, C4DLibrary*> libraries;
  return libraries;
}

}  // namespace

Bool InstallLibrary(Int32 id, C4DLibrary* lib, Int32 version, Int32 size) {
  // Rejects a null record, a size below C4DLibrary, or an id already installed. The first install
  // for an id stays until ClearLibraries, and the record is stamped with the given version and
  // size.
  if (!lib || size < Int32(sizeof(C4DLibrary)) || Libraries().contains(id)) return false;
  lib->version = version;
  lib->size = size;
  Libraries()[id] = lib;
  return true;
}

namespace host {

// Colours for the ids the theme knows. Any other id answers a zero vector.
Vector InterfaceColour(Int32 id) {
  switch (id) {
    case COLOR_BG:
      return {0.2, 0.2, 0.2};
    case COLOR_TEXTFOCUS:
      return {1.0, 0.6, 0.0};
    default:
      return {};
  }
}

const C4DLibrary* FindLibrary(Int32 id) {
  const auto it = Libraries().find(id);
  return it == Libraries().end() ? nullptr : it->second;
}

void ClearLibraries() { Libraries().clear(); }

std::vector<UserAreaGadget> UserAreaGadgets(const GeDialog& dialog) {
  std::vector<UserAreaGadget> gadgets;
  // Copies only the layout part of each gadget, in the order AddUserArea added them.
  for (const auto& gadget : dialog.Get()->userAreas) gadgets.push_back(gadget.layout);
  return gadgets;
}

}  // namespace host

// ---- GeDialog --------------------------------------------------------------------------

GeDialog::GeDialog() : state_(std::make_unique<CDialog>()) { state_->owner = this; }
GeDialog::~GeDialog() = default;

Bool GeDialog::CreateLayout() { return true; }
Bool GeDialog::InitValues() { return true; }
Bool GeDialog::Command(Int32, const BaseContainer&) { return true; }

Int32 GeDialog::Message(const BaseContainer& msg, BaseContainer&) {
  // Routes a BFM_ACTION to Command with its action id. Any other message answers false.
  if (msg.GetId() == BFM_ACTION) return Command(msg.GetInt32(BFM_ACTION_ID), msg);
  return false;
}

Bool GeDialog::AddUserArea(Int32 id, Int32 flags, Int32 initw, Int32 inith) {
  auto& gadgets = state_->userAreas;
  // A second gadget with an id already used is refused.
  if (std::any_of(gadgets.begin(), gadgets.end(), [id](const auto& g) { return g.layout.id == id; })) return false;
  gadgets.push_back({{id, flags, initw, inith, 0}, nullptr});
  return true;
}

// Finds the gadget by id, records the area and its flags, links the area to this dialog and places
// it at the origin with its initial size. It answers false when no AddUserArea made that id, so
// AddUserArea must come first.
Bool GeDialog::AttachUserArea(GeUserArea& ua, Int32 id, USERAREAFLAGS flags) {
  for (auto& gadget : state_->userAreas) {
    if (gadget.layout.id != id) continue;
    gadget.area = &ua;
    gadget.layout.areaFlags = Int32(flags);
    AttachToDialog(ua, this);
    host::PlaceUserArea(ua, 0, 0, gadget.layout.initw, gadget.layout.inith);
    return true;
  }
  return false;
}

Int32 GeDialog::GetId() const { return state_->id; }

Bool GeDialog::SendParentMessage(const BaseContainer& msg) {
  if (!state_->parent) return false;
  state_->parent(msg);
  return true;
}

CDialog* GeDialog::Get() const { return state_.get(); }

// ---- iCustomGui and CustomGuiData defaults ---------------------------------------------

iCustomGui::iCustomGui(const BaseContainer& settings, CUSTOMGUIPLUGIN* plugin) : settings_(settings), plugin_(plugin) {}
Int32 iCustomGui::CustomGuiWidth() { return 0; }
Int32 iCustomGui::CustomGuiHeight() { return 0; }
void iCustomGui::CustomGuiRedraw() {}
Bool iCustomGui::SetData(const TriState<GeData>&) { return true; }
TriState<GeData> iCustomGui::GetData() { return {}; }

CustomProperty* CustomGuiData::GetProperties() { return nullptr; }

// ---- Custom GUI elements ---------------------------------------------------------------

namespace host {
namespace {

// The data type a custom GUI table names for a stored value.
Int32 DescriptionType(const GeData& value) {
  // Stored vectors report DA_VECTOR, which the tables name DTYPE_VECTOR. Other types pass through
  // unchanged.
  switch (value.GetType()) {
    case DA_VECTOR:
      return DTYPE_VECTOR;
    default:
      return value.GetType();
  }
}

// The first custom GUI registration whose resource symbol matches wins.
const Registration* FindCustomGui(const std::string& symbol) {
  for (const Registration& reg : Registrations()) {
    if (reg.kind == PluginKind::CustomGui && reg.customGui && symbol == reg.customGui->GetResourceSym()) return &reg;
  }
  return nullptr;
}

// A disabled element as the attribute manager draws it: grey, and faded towards the background.
void Grey(FloatImage& image) {
  // Mixes each pixel's Rec. 709 luminance half and half with the background's. With the 0.2 grey
  // background, white (1,1,1) becomes 0.5 + 0.1 = 0.6. Alpha is untouched, and only whole
  // four-float pixels are visited.
  const Vector bg = InterfaceColour(COLOR_BG);
  const float background = float(0.2126 * bg.x + 0.7152 * bg.y + 0.0722 * bg.z);
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    float* p = image.rgba.data() + i;
    const float grey = 0.5f * (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) + 0.5f * background;
    p[0] = p[1] = p[2] = grey;
  }
}

// Looks the type up in the GUI's data-type table. A null table matches nothing, and a negative
// count is treated as empty.
bool EditsType(CustomGuiData& data, Int32 type) {
  Int32* table = nullptr;
  const Int32 count = data.GetResourceDataType(table);
  return table && std::find(table, table + std::max(count, 0), type) != table + std::max(count, 0);
}

}  // namespace

// The steps run in order: find the registration, its library, the parameter's value and a type
// check, then make the GUI, wire its id and parent, lay it out, find its area, feed the value and
// place it. Each failure sets error and returns null.
std::unique_ptr<CustomGuiElement> CustomGuiElement::Create(BaseList2D* node, Int32 paramId,
                                                           const std::string& guiSymbol, std::string& error) {
  const Registration* reg = FindCustomGui(guiSymbol);
  if (!reg) {
    error = "no custom GUI \"" + guiSymbol + "\" is registered";
    return nullptr;
  }
  const auto* lib = static_cast<const CustomGuiLib*>(FindLibrary(reg->id));
  // The record must be at least as large as CustomGuiLib before its members are used.
  if (!lib || lib->size < Int32(sizeof(CustomGuiLib))) {
    error = "custom GUI \"" + guiSymbol + "\" has no library " + std::to_string(reg->id);
    return nullptr;
  }
  GeData value;
  if (!node->GetParameter(DescID(paramId), value, DESCFLAGS_GET::NONE)) {
    error = "the node has no parameter " + std::to_string(paramId);
    return nullptr;
  }
  if (!EditsType(*reg->customGui, DescriptionType(value))) {
    error = "custom GUI \"" + guiSymbol + "\" does not edit the type of parameter " + std::to_string(paramId);
    return nullptr;
  }
  std::unique_ptr<CustomGuiElement> element(new CustomGuiElement);
  element->data_ = reg->customGui;
  element->lib_ = lib;
  element->node_ = node;
  element->paramId_ = paramId;
  element->handle_ = element->data_->Alloc(BaseContainer());
  // The GUI is the allocated dialog's owner, and the dynamic_cast gives null when that owner is
  // not an iCustomGui.
  element->gui_ = element->handle_ ? dynamic_cast<iCustomGui*>(element->handle_->owner) : nullptr;
  if (!element->gui_) {
    error = "custom GUI \"" + guiSymbol + "\" could not be made";
    return nullptr;
  }
  element->handle_->id = paramId;
  // Captures the element's raw pointer, so the GUI's actions reach OnParentMessage for as long as
  // the element holds the handle.
  element->handle_->parent = [raw = element.get()](const BaseContainer& msg) { raw->OnParentMessage(msg); };
  if (!element->gui_->CreateLayout() || !element->gui_->InitValues()) {
    error = "custom GUI \"" + guiSymbol + "\" failed to lay out";
    return nullptr;
  }
  // Takes the first gadget that has an area attached.
  for (const auto& gadget : element->handle_->userAreas) {
    if (gadget.area) {
      element->area_ = gadget.area;
      break;
    }
  }
  lib->SetData(element->gui_, TriState<GeData>(value));
  element->Layout();
  return element;
}

// Frees the handle through the same registration data that allocated it.
CustomGuiElement::~CustomGuiElement() {
  if (handle_) data_->Free(handle_, gui_);
}

TriState<GeData> CustomGuiElement::Value() const { return lib_->GetData(gui_); }

FloatImage CustomGuiElement::Draw() {
  // Lays out first, so a size change since the last draw is applied before the redraw.
  Layout();
  lib_->CustomGuiRedraw(gui_);
  if (!area_) return {};
  FloatImage image = UserAreaImage(*area_);
  if (!enabled_) Grey(image);
  return image;
}

void CustomGuiElement::Layout() {
  if (!area_) return;
  const Int32 width = lib_->CustomGuiWidth(gui_);
  const Int32 height = lib_->CustomGuiHeight(gui_);
  // The size is compared before PlaceUserArea changes it. The extra redraw happens only on a
  // resize.
  const bool resized = width != area_->GetWidth() || height != area_->GetHeight();
  PlaceUserArea(*area_, kElementLeft, kElementTop, width, height);
  if (resized) lib_->CustomGuiRedraw(gui_);
}

// Acts only on actions for this element's parameter. It records the sent value, sets it as a user
// edit, then reads the parameter back. The value the node now holds, not the one sent, goes back
// to the GUI. If the read fails, the GUI keeps its own state.
void CustomGuiElement::OnParentMessage(const BaseContainer& msg) {
  if (msg.GetId() != BFM_ACTION || msg.GetInt32(BFM_ACTION_ID) != paramId_) return;
  const GeData& sent = msg.GetData(BFM_ACTION_VALUE);
  actions_.push_back(sent);
  node_->SetParameter(DescID(paramId_), sent, DESCFLAGS_SET::USERINTERACTION);
  GeData stored;
  if (node_->GetParameter(DescID(paramId_), stored, DESCFLAGS_GET::NONE)) {
    lib_->SetData(gui_, TriState<GeData>(stored));
    Layout();
  }
}

}  // namespace host
