// The plug-in registry: what modules registered, under which id and kind.
#include <memory>
#include <set>
#include <vector>

#include "gui_host.h"
#include "host.h"

namespace host {
namespace {

// Entries are kept in registration order; refused holds ids that can never be registered.
struct PluginRegistry {
  std::vector<Registration> entries;
  std::set<Int32> refused;
};
// Never destroyed: registered commands may belong to modules that are still mapped at exit.
PluginRegistry& Registry() {
  // The registry is allocated on the heap and never deleted, so no destructor runs over it at
  // exit.
  static auto* registry = new PluginRegistry;
  return *registry;
}

// An id is taken once; refused ids are never taken.
bool Accepts(Int32 id) { return !Registry().refused.contains(id) && !FindRegistration(id); }

// A null icon leaves the registration's icon size untouched.
void IconSize(const BaseBitmap* icon, Registration& reg) {
  if (!icon) return;
  reg.iconWidth = icon->GetBw();
  reg.iconHeight = icon->GetBh();
}

}  // namespace

const char* KindName(PluginKind kind) {
  switch (kind) {
    case PluginKind::VideoPost:
      return "VideoPost";
    case PluginKind::Tag:
      return "Tag";
    case PluginKind::Command:
      return "Command";
    case PluginKind::CustomGui:
      return "CustomGui";
  }
  // Reached only for a value outside the four kinds.
  return "";
}

const std::vector<Registration>& Registrations() { return Registry().entries; }

// Linear search. The pointer returned aims into the vector, so the next push_back or ClearRegistry
// can invalidate it.
const Registration* FindRegistration(Int32 id) {
  for (const auto& reg : Registry().entries) {
    if (reg.id == id) return &reg;
  }
  return nullptr;
}

// Refusing an id does not remove an entry already registered under it.
void RefuseRegistration(Int32 id) { Registry().refused.insert(id); }

void ClearRegistry() {
  Registry().entries.clear();
  Registry().refused.clear();
  ClearLibraries();
}

}  // namespace host

// The last two arguments are ignored. A duplicate or refused id returns false and stores nothing.
Bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator* alloc, const String& description,
                             Int32, Int32) {
  if (!host::Accepts(id)) return false;
  host::Registration reg;
  reg.id = id;
  reg.kind = host::PluginKind::VideoPost;
  reg.name = name.GetStdString();
  reg.info = info;
  reg.description = description.GetStdString();
  reg.alloc = alloc;
  host::Registry().entries.push_back(std::move(reg));
  return true;
}

Bool RegisterTagPlugin(Int32 id, const String& name, Int32 info, DataAllocator* alloc, const String& description,
                       BaseBitmap* icon, Int32) {
  if (!host::Accepts(id)) return false;
  host::Registration reg;
  reg.id = id;
  reg.kind = host::PluginKind::Tag;
  reg.name = name.GetStdString();
  reg.info = info;
  reg.description = description.GetStdString();
  reg.alloc = alloc;
  host::IconSize(icon, reg);
  host::Registry().entries.push_back(std::move(reg));
  return true;
}

Bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon, const String& help,
                           CommandData* dat) {
  // Ownership is taken before any check, so a refused command is deleted when the function
  // returns. A null dat also returns false.
  std::shared_ptr<CommandData> command(dat);
  if (!command || !host::Accepts(id)) return false;
  host::Registration reg;
  reg.id = id;
  reg.kind = host::PluginKind::Command;
  reg.name = name.GetStdString();
  reg.info = info;
  reg.description = help.GetStdString();
  reg.command = std::move(command);
  host::IconSize(icon, reg);
  host::Registry().entries.push_back(std::move(reg));
  return true;
}

Bool RegisterCustomGuiPlugin(const String& name, Int32 info, CustomGuiData* dat) {
  std::shared_ptr<CustomGuiData> data(dat);
  // The id comes from the GUI data itself, not from an argument.
  if (!data || !host::Accepts(data->GetId())) return false;
  host::Registration reg;
  reg.id = data->GetId();
  reg.kind = host::PluginKind::CustomGui;
  reg.name = name.GetStdString();
  reg.info = info;
  // The record is shared and kept alive by the entry. Its address is given to the data before the
  // data moves into the entry.
  reg.customGuiRecord = std::make_shared<CUSTOMGUIPLUGIN>(CUSTOMGUIPLUGIN{reg.id, reg.name, info});
  CustomGuiAccess::SetPlugin(*data, reg.customGuiRecord.get());
  reg.customGui = std::move(data);
  host::Registry().entries.push_back(std::move(reg));
  return true;
}
