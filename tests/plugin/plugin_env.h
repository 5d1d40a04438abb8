// Test set-up for the plug-in's code linked into a test program: the module entry is
// initialised with the built plug-in folder, so resources load as in the host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "c4d.h"
#include "host.h"

extern "C" Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3);

namespace plugin_test {

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    host::SetConsoleEcho(false);
    C4DHostInterface hostInterface{kApiVersion, PLUGIN_FOLDER};
    ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &hostInterface, nullptr, nullptr), 1);
    ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
  }
  void TearDown() override {
    host::ClearRegistry();
    c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
  }

#ifdef ORBELO_LEGACY_API
  static constexpr Int32 kApiVersion = 19053;
#else
  static constexpr Int32 kApiVersion = 2023200;
#endif
};

// Registers the plug-in's objects and gives each test a fresh active document.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ClearRegistry();
    host::ClearConsole();
    ASSERT_TRUE(PluginStart());
    host::ClearConsole();
    doc = host::NewDocument();
  }
  void TearDown() override {
    doc.reset();
    host::ClearRegistry();
  }

  host::DocumentPtr doc;
};

}  // namespace plugin_test
