// The module entry and the per-module services, compiled into every plug-in module.
#include <cstdint>
#include <string>

#include "c4d.h"

#ifdef ORBELO_LEGACY_API
// Lowest apiVersion the host may report at init; the two builds check against different values.
constexpr Int32 kMinimumApiVersion = 19053;
#else
constexpr Int32 kMinimumApiVersion = 2023200;
#endif

GeResource g_resource;

namespace {

std::string& PluginPath() {
  static std::string path;
  return path;
}

#ifndef ORBELO_LEGACY_API
constexpr const char* kDependencies[] = {
    "net.maxon.c4d.cinema.framework", "net.maxon.core.framework", "net.maxon.geom.framework",
    "net.maxon.mesh_misc.framework", "net.maxon.network.framework",
};
// The count 5 must match the number of entries in kDependencies.
const C4DModuleDeclaration kDeclaration{C4D_MODULE_ID, kDependencies, 5};
#endif

// Set only by a successful INIT and cleared by END; START, MESSAGE and END check it first.
bool initialised = false;

}  // namespace

String GeLoadString(Int32 id) { return g_resource.LoadString(id); }
Filename GeGetPluginPath() { return Filename(PluginPath()); }
Filename GeGetPluginResourcePath() { return GeGetPluginPath() + Filename("res"); }

extern "C" __attribute__((visibility("default"))) Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3) {
  (void)p3;
  switch (action) {
    case C4DPL_ACTION_INIT: {
      // A repeated INIT keeps the first plug-in path and reports success.
      if (initialised) return 1;
      const auto* host = static_cast<const C4DHostInterface*>(p1);
      // Fails on a missing host record, an older API, or a null or empty plug-in path.
      if (!host || host->apiVersion < kMinimumApiVersion || !host->pluginPath || !*host->pluginPath) return 0;
      PluginPath() = host->pluginPath;
      initialised = true;
      return 1;
    }
    case C4DPL_ACTION_START:
      return initialised && PluginStart() ? 1 : 0;
    case C4DPL_ACTION_MESSAGE:
      if (!initialised) return -1;
      // The message id travels as the value of p1 itself; p2 goes on as the message data.
      return PluginMessage(static_cast<Int32>(reinterpret_cast<std::intptr_t>(p1)), p2) ? 1 : -1;
    case C4DPL_ACTION_END:
      if (!initialised) return 0;
      // The plug-in ends before its resource and path are cleared; afterwards INIT can run again.
      PluginEnd();
      g_resource.Free();
      PluginPath().clear();
      initialised = false;
      return 1;
    case C4DPL_ACTION_DECLARE:
#ifdef ORBELO_LEGACY_API
      return 0;
#else
      if (p1) *static_cast<const C4DModuleDeclaration**>(p1) = &kDeclaration;
      return 1;
#endif
    default:
      return 0;
  }
}
