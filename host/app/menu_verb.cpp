// orbelo-host menu: the plug-ins menu as the host shows it.
#include <iostream>

#include "printable.h"
#include "verbs.h"

namespace app {
namespace {

// Prints each plug-ins menu command of a new document by id and name; a command with a submenu
// adds its title and indented entries, with an icon only when it is nonzero.
int RunMenu(const GlobalOptions& global) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = host::NewDocument();
  for (const host::MenuCommand& command : host::PluginsMenu(doc.get())) {
    std::cout << command.id << "  " << host::Printable(command.name) << "\n";
    if (!command.hasSubmenu) continue;
    std::cout << "    submenu: " << host::Printable(command.submenuTitle) << "\n";
    for (const host::SubmenuEntry& entry : command.submenu) {
      std::cout << "    " << entry.id << "  " << host::Printable(entry.label);
      if (entry.icon != 0) std::cout << "  [icon " << entry.icon << "]";
      std::cout << "\n";
    }
  }
  return 0;
}

}  // namespace

Verb AddMenuVerb(CLI::App& app) {
  CLI::App* menu = app.add_subcommand("menu", "list the plug-ins menu: commands and their submenus");
  return {menu, [](const GlobalOptions& global) { return RunMenu(global); }};
}

}  // namespace app
