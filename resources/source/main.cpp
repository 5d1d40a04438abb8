// The module frame: start, messages and end.
#include <iterator>

#include "OrbeloCreate.h"
#include "OrbeloHelp.h"
#include "OrbeloIds.h"
#include "OrbeloTag.h"
#include "OrbeloVP.h"
#include "XYPad.h"
#include "utilities.h"

namespace {

struct RegistrationStep {
  Bool (*run)();
  const char* name;
};

// Registrations in the order the host sees them; the start stops at the first failure.
constexpr RegistrationStep kRegistrations[] = {
    {RegisterOrbelo, "RegisterOrbelo"},
    {RegisterOrbeloCreateFulldome, "RegisterOrbeloCreateFulldome"},
    {RegisterOrbeloCreateFisheye, "RegisterOrbeloCreateFisheye"},
    {RegisterOrbeloCreatePanorama, "RegisterOrbeloCreatePanorama"},
    {RegisterOrbeloCreateCylindrical, "RegisterOrbeloCreateCylindrical"},
    {RegisterOrbeloCreateCubemap, "RegisterOrbeloCreateCubemap"},
    {RegisterOrbeloCreateLittlePlanet, "RegisterOrbeloCreateLittlePlanet"},
    {RegisterOrbeloTag, "RegisterOrbeloTag"},
    {RegisterOrbeloXYPad, "RegisterOrbeloXYPad"},
    {RegisterOrbeloManualCommand, "RegisterOrbeloManualCommand"},
    {RegisterOrbeloExamplesCommand, "RegisterOrbeloExamplesCommand"},
};

}  // namespace

Bool PluginStart() {
  for (const auto& step : kRegistrations) {
    if (!step.run()) {
#ifndef ORBELO_LEGACY_API
      ConsolePrint("%s() failed", step.name);
#endif
      return false;
    }
  }
#ifndef ORBELO_LEGACY_API
  ConsolePrint("Version %s (%s) is ready!", ORBELO_VERSION, ORBELO_BUILD);
#endif
  return true;
}

Bool PluginMessage(Int32 id, void* data) {
  switch (id) {
    case C4DMSG_PRIORITY:
      if (data) *static_cast<Int32*>(data) = -1000000;
      return true;
    case C4DPL_INIT_SYS:
      return g_resource.Init(GeGetPluginResourcePath());
    default:
      return false;
  }
}

// The pad maps are the only images the module keeps beyond its objects.
void PluginEnd() { FreePadMaps(); }
