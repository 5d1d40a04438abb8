// The plug-ins menu: registered commands, their submenus and choosing an entry.
#include <charconv>

#include "host.h"

namespace host {
namespace {

constexpr Int32 kSubmenuTitle = 1;

// Asks the command for its sub-container and returns a copy of the first entry with id 0 that
// holds a container. It returns nothing when GetSubContainer fails or no such entry exists.
std::optional<BaseContainer> Submenu(CommandData& command, BaseDocument* doc) {
  BaseContainer holder;
  if (!command.GetSubContainer(doc, holder, nullptr)) return std::nullopt;
  for (Int32 i = 0; i < holder.GetCount(); ++i) {
    if (holder.GetIndexId(i) != 0) continue;
    if (const BaseContainer* menu = holder.GetIndexData(i).GetContainer()) return *menu;
  }
  return std::nullopt;
}

}  // namespace

// A trailing "&i" with digits after it gives an icon id, so "Cube&i5100" becomes label "Cube" with
// icon 5100. rfind uses the last marker. If the text after it is not wholly a number, as in "A&ix"
// or "A&i", the label is kept whole with icon 0.
SubmenuEntry ParseSubmenuLabel(Int32 id, const std::string& label) {
  const size_t marker = label.rfind("&i");
  if (marker != std::string::npos && marker + 2 < label.size()) {
    Int32 icon = 0;
    const char* first = label.data() + marker + 2;
    const char* last = label.data() + label.size();
    const auto [end, ec] = std::from_chars(first, last, icon);
    if (ec == std::errc() && end == last) return {id, label.substr(0, marker), icon};
  }
  return {id, label, 0};
}

// Makes one item for each Command registration that has a command object, in registration order,
// whether or not it has a submenu.
std::vector<MenuCommand> PluginsMenu(BaseDocument* doc) {
  std::vector<MenuCommand> menu;
  for (const Registration& reg : Registrations()) {
    if (reg.kind != PluginKind::Command || !reg.command) continue;
    MenuCommand item;
    item.id = reg.id;
    item.name = reg.name;
    if (const std::optional<BaseContainer> submenu = Submenu(*reg.command, doc)) {
      item.hasSubmenu = true;
      for (Int32 i = 0; i < submenu->GetCount(); ++i) {
        const Int32 id = submenu->GetIndexId(i);
        const std::string text = submenu->GetIndexData(i).GetString().GetStdString();
        // Entry id 1 titles the submenu and is not a choosable item. Every other id becomes an
        // entry.
        if (id == kSubmenuTitle) {
          item.submenuTitle = text;
        } else {
          item.submenu.push_back(ParseSubmenuLabel(id, text));
        }
      }
    }
    menu.push_back(std::move(item));
  }
  return menu;
}

bool RunCommand(Int32 id, BaseDocument* doc, std::optional<Int32> subId) {
  const Registration* reg = FindRegistration(id);
  if (!reg || reg->kind != PluginKind::Command || !reg->command) return false;
  if (!subId) return reg->command->Execute(doc, nullptr);
  // GetSubContainer runs before ExecuteSubID, as it does when the menu is built. Its result is not
  // used here.
  Submenu(*reg->command, doc);
  return reg->command->ExecuteSubID(doc, *subId, nullptr);
}

}  // namespace host
