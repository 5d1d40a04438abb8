// A minimal plug-in module for the host's loader tests: one command and one tag. Every hook
// prints a "fixture: ..." line, so tests read from the console what the host called.
#include "c4d.h"

namespace {

constexpr Int32 kFixtureCommand = 1999001;
constexpr Int32 kFixtureTag = 1999002;
constexpr Int32 kFixturePriority = 4242;

class FixtureCommand : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override {
    GePrint("fixture: command");
    return true;
  }
};

class FixtureTag : public TagData {
 public:
  static NodeData* Alloc() { return NewObjClear<FixtureTag>(); }
  Bool Init(GeListNode*) override {
    GePrint("fixture: tag init");
    return true;
  }
  void Free(GeListNode*) override { GePrint("fixture: tag free"); }
  EXECUTIONRESULT Execute(BaseTag*, BaseDocument*, BaseObject*, BaseThread*, Int32, EXECUTIONFLAGS) override {
    GePrint("fixture: tag execute");
    return EXECUTIONRESULT::OK;
  }
};

}  // namespace

Bool PluginStart() {
  GePrint(String("fixture: start ") + GeGetPluginPath().GetString());
  return RegisterCommandPlugin(kFixtureCommand, "Fixture command", 0, nullptr, "Runs the fixture",
                               NewObjClear<FixtureCommand>()) &&
         RegisterTagPlugin(kFixtureTag, "Fixture tag", 0, FixtureTag::Alloc, "Tfixture", nullptr, 0);
}

void PluginEnd() { GePrint("fixture: end"); }

Bool PluginMessage(Int32 id, void* data) {
  switch (id) {
    case C4DPL_INIT_SYS:
      GePrint("fixture: init sys");
      return true;
    case C4DMSG_PRIORITY:
      *static_cast<Int32*>(data) = kFixturePriority;
      GePrint("fixture: priority");
      return true;
    default:
      return false;
  }
}
