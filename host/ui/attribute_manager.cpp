// The attribute manager: a node's description with every element's value, visibility and
// enabling, and the user's edits and button presses through the parameter path.
#include <map>

#include "attributes.h"
#include "host.h"

namespace {

// The element types whose parameter is read; groups and other layout elements get no value.
bool HoldsValue(Int32 dtype) {
  switch (dtype) {
    case DTYPE_BOOL:
    case DTYPE_LONG:
    case DTYPE_REAL:
    case DTYPE_VECTOR:
    case DTYPE_STRING:
    case DTYPE_FILENAME:
    case DTYPE_TIME:
    case DTYPE_BASELISTLINK:
    case HOST_DTYPE_BITMAPBUTTON:
      return true;
    default:
      return false;
  }
}

// What a node reads for an id its container never got: the typed getters' empty value. Made
// in place: GCC 12 sees a moved GeData's string as maybe uninitialized in optimised builds
// with the sanitizers.
std::optional<GeData> UnsetValue(Int32 dtype) {
  // Each value is constructed directly inside the optional.
  const auto made = [](auto value) { return std::optional<GeData>(std::in_place, value); };
  switch (dtype) {
    case DTYPE_BOOL: return made(false);
    case DTYPE_LONG: return made(Int32(0));
    case DTYPE_REAL: return made(Float(0.0));
    case DTYPE_VECTOR: return made(Vector());
    case DTYPE_STRING: return made(String());
    case DTYPE_FILENAME: return made(Filename());
    case DTYPE_TIME: return made(BaseTime());
    case DTYPE_BASELISTLINK: return made(LinkRef{});
    // A bitmap button holds a value but has no unset value, so when its read fails it stays
    // without value and is not marked unset.
    default: return std::nullopt;
  }
}

}  // namespace

namespace host {

bool DescribeNode(BaseList2D* node, std::vector<DescribedElement>& elements, std::string& error) {
  // Cleared first, so a failure returns an empty list.
  elements.clear();
  NodeData* data = node->GetNodeData();
  Description description;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  // A node without NodeData has no hook; flags stay NONE and the resource is loaded by node type.
  if (data && !data->GetDDescription(node, &description, flags)) {
    error = "the node's description hook failed";
    return false;
  }
  // When the hook has marked the description loaded, the resource is not read again.
  if (!(flags & DESCFLAGS_DESC::LOADED) && !description.LoadDescription(node->GetType())) {
    error = "no description resource for node type " + std::to_string(node->GetType());
    return false;
  }
  // Depth of each group seen so far, keyed by its id, so groups must come before their contents.
  std::map<Int32, Int32> depthOfGroup;
  for (auto& [id, props] : DescriptionAccess::Elements(description)) {
    DescribedElement e;
    e.id = id.GetFirstId();
    e.symbol = props.GetString(HOST_DESC_SYMBOL).GetStdString();
    e.dtype = props.GetInt32(HOST_DESC_DTYPE);
    const String shortName = props.GetString(DESC_SHORT_NAME);
    e.label = (shortName.IsPopulated() ? shortName : props.GetString(DESC_NAME)).GetStdString();
    const Int32 parent = props.GetInt32(DESC_PARENTGROUP);
    if (parent != 0) {
      const auto it = depthOfGroup.find(parent);
      // A parent not yet seen counts as depth 0. Example: group 100 at depth 0, its child group
      // 200 at depth 1, an element inside 200 at depth 2.
      e.depth = it == depthOfGroup.end() ? 1 : it->second + 1;
    }
    if (e.dtype == DTYPE_GROUP) {
      depthOfGroup[e.id] = e.depth;
      e.open = props.GetInt32(HOST_DESC_GROUP_OPEN) != 0;
    }
    GeData value;
    // A failed read of a value type falls back to what a node reads for an id its container never
    // got.
    if (HoldsValue(e.dtype) && node->GetParameter(id, value, DESCFLAGS_GET::NONE)) {
      e.value = value;
    } else if (HoldsValue(e.dtype)) {
      e.value = UnsetValue(e.dtype);
      e.unset = e.value.has_value();
    }
    e.hidden = props.GetBool(DESC_HIDE);
    // Nodes without NodeData are always enabled; the enabling hook gets value as the read left it,
    // an empty GeData for elements holding no value.
    e.enabled = !data || data->GetDEnabling(node, id, value, DESCFLAGS_ENABLE::NONE, &props);
    e.properties = props;
    elements.push_back(std::move(e));
  }
  return true;
}

bool SetParameterAsUser(BaseList2D* node, Int32 id, const GeData& value) {
  // USERINTERACTION marks the write as the user's own.
  return node->SetParameter(DescID(id), value, DESCFLAGS_SET::USERINTERACTION);
}

bool PressButton(BaseList2D* node, Int32 id) {
  // A bitmap button is clicked: its value is set back as the user's.
  GeData value;
  // Only a parameter that reads as a bitmap button is written back; otherwise, a failed read
  // included, the node gets a description command and its Message result is returned.
  if (node->GetParameter(DescID(id), value, DESCFLAGS_GET::NONE) && value.GetType() == HOST_DTYPE_BITMAPBUTTON)
    return SetParameterAsUser(node, id, value);
  DescriptionCommand command{DescID(id)};
  return node->Message(MSG_DESCRIPTION_COMMAND, &command);
}

BitmapPtr ButtonBitmap(BaseList2D* node, Int32 id) {
  // The bitmap pointer starts null, so a node that does not answer yields an empty BitmapPtr; an
  // answered bitmap is freed through BaseBitmap::Free when the pointer goes.
  DescriptionGetBitmap request{DescID(id), nullptr};
  node->Message(MSG_DESCRIPTION_GETBITMAP, &request);
  return BitmapPtr(request._bmp);
}

BitmapPtr CustomIcon(BaseList2D* node) {
  IconData icon;
  GetCustomIconData request{&icon, false};
  node->Message(MSG_GETCUSTOMICON, &request);
  // Nothing is returned when the node filled no answer, gave no bitmap, or a side is zero or
  // negative.
  if (!request.filled || !icon.bmp || icon.w <= 0 || icon.h <= 0) return nullptr;
  BitmapPtr copy(BaseBitmap::Alloc());
  // The region at (icon.x, icon.y) is copied pixel by pixel into a new 24-bit bitmap that the
  // caller owns, apart from the node's bitmap.
  if (!copy || copy->Init(icon.w, icon.h, 24) != IMAGERESULT::OK) return nullptr;
  for (Int32 y = 0; y < icon.h; ++y) {
    for (Int32 x = 0; x < icon.w; ++x) {
      UInt32 r = 0, g = 0, b = 0;
      icon.bmp->GetPixel(icon.x + x, icon.y + y, &r, &g, &b);
      copy->SetPixel(x, y, Int32(r), Int32(g), Int32(b));
    }
  }
  return copy;
}

}  // namespace host
