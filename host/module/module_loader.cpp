// Loading, starting and unloading one plug-in module.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host.h"

namespace host {

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& folder, Int32 apiVersion, std::string& error) {
  // The module and its console lines see the folder as a full path, whatever the caller gave.
  std::error_code ec;
  // If the absolute path cannot be formed, the caller's text is used as given. lexically_normal
  // keeps a trailing separator, which the loop below strips; "/" alone is kept.
  std::string dir = std::filesystem::absolute(folder, ec).lexically_normal().string();
  if (ec) dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "Plug-in folder " + dir + " not found";
    return nullptr;
  }
  // The module file is named after the folder's last component. For example, "plugins/Foo/"
  // becomes "/abs/plugins/Foo/Foo.so". With the trailing slash left on, filename() would be empty
  // and the path would end in "/.so".
  const std::string path = dir + "/" + std::filesystem::path(dir).filename().string() + ".so";
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "Plug-in module " + path + " not found";
    return nullptr;
  }
  // RTLD_NOW resolves every symbol here, so a missing symbol fails the load rather than a later
  // call. RTLD_LOCAL keeps the module's symbols out of the lookup for other modules.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = "Plug-in module " + path + " could not be loaded: " + (reason ? reason : "unknown error");
    return nullptr;
  }
  auto* main = reinterpret_cast<C4DMainFunction*>(dlsym(handle, "c4d_main"));
  if (!main) {
    dlclose(handle);
    error = "Plug-in module " + path + " has no entry c4d_main";
    return nullptr;
  }
  // The module copies the path during the call.
  C4DHostInterface hostInterface{apiVersion, dir.c_str()};
  // Only an answer of 1 accepts the API version. Every failure after dlopen closes the handle
  // before returning.
  if (main(C4DPL_ACTION_INIT, &hostInterface, nullptr, nullptr) != 1) {
    dlclose(handle);
    error = "Plug-in " + dir + " refused host API " + std::to_string(apiVersion);
    return nullptr;
  }
  // The handle is handed over only after a successful init; from here the destructor closes it.
  std::unique_ptr<PluginModule> module(new PluginModule);
  module->folder_ = dir;
  module->handle_ = handle;
  module->main_ = main;
  return module;
}

// ClearRegistry empties every entry and refused id, not only this module's. END is sent before
// dlclose, while the entry point is still mapped.
PluginModule::~PluginModule() {
  // Registered objects, allocators and installed libraries live in the module's code: drop
  // them before it goes.
  ClearRegistry();
  main_(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
  dlclose(handle_);
}

// The order is INIT_SYS, then PRIORITY, then START. started_ is set only when START answers 1, so
// a failed start can be retried and sends INIT_SYS again.
bool PluginModule::Start() {
  if (started_) return true;
  if (Message(C4DPL_INIT_SYS, nullptr) != 1) return false;
  Int32 priority = 0;
  if (Message(C4DMSG_PRIORITY, &priority) != 1) return false;
  priority_ = priority;
  started_ = main_(C4DPL_ACTION_START, nullptr, nullptr, nullptr) == 1;
  return started_;
}

// The message id travels in the pointer argument as an integer.
Int32 PluginModule::Message(Int32 id, void* data) {
  return main_(C4DPL_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), data, nullptr);
}

const C4DModuleDeclaration* PluginModule::Declaration() const {
  const C4DModuleDeclaration* declaration = nullptr;
  return main_(C4DPL_ACTION_DECLARE, &declaration, nullptr, nullptr) == 1 ? declaration : nullptr;
}

std::string DefaultPluginFolder() { return ORBELO_DEFAULT_PLUGIN_FOLDER; }

}  // namespace host
