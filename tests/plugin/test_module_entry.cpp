/*
 * Tests the module entry c4d_main. INIT checks the host interface's API version and plugin path,
 * MESSAGE forwards a message id to the plugin, and END releases the path and the string resources.
 * The fixture ends the module before each case and reinitialises it with the standard folder
 * afterwards, so later tests find an initialised module whatever a case left behind.
 */
#include <gtest/gtest.h>

#include "plugin_env.h"

namespace {

using plugin_test::ModuleEnvironment;

// Restores the environment's initialisation after each case.
class ModuleEntry : public ::testing::Test {
 protected:
  // Ending first makes every case start from an uninitialised module.
  void SetUp() override { c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr); }
  void TearDown() override {
    c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
    C4DHostInterface original{ModuleEnvironment::kApiVersion, PLUGIN_FOLDER};
    ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &original, nullptr, nullptr), 1);
    ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
  }
};

// A null path, an empty path and an API one below the current are each refused with 0; only the
// last case is accepted, and it sets the paths checked after the loop.
TEST_F(ModuleEntry, RefusesAMissingPathOrAnOldHost) {
  struct Case {
    Int32 api;
    const char* path;
    Int32 answer;
  };
  const Case cases[] = {
      {ModuleEnvironment::kApiVersion, nullptr, 0},
      {ModuleEnvironment::kApiVersion, "", 0},
      {ModuleEnvironment::kApiVersion - 1, PLUGIN_FOLDER, 0},
      {ModuleEnvironment::kApiVersion, PLUGIN_FOLDER, 1},
  };
  for (const auto& c : cases) {
    C4DHostInterface hostInterface{c.api, c.path};
    EXPECT_EQ(c4d_main(C4DPL_ACTION_INIT, &hostInterface, nullptr, nullptr), c.answer) << c.api;
  }
  EXPECT_EQ(GeGetPluginPath(), Filename(PLUGIN_FOLDER));
  EXPECT_EQ(GeGetPluginResourcePath(), Filename(std::string(PLUGIN_FOLDER) + "/res"));
}

TEST_F(ModuleEntry, ForwardsMessagesAndReleasesAtTheEnd) {
  C4DHostInterface hostInterface{ModuleEnvironment::kApiVersion, PLUGIN_FOLDER};
  ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &hostInterface, nullptr, nullptr), 1);
  Int32 priority = 0;
  // The message id travels in the first pointer argument, cast from an integer, and the priority
  // comes back through the second.
  EXPECT_EQ(c4d_main(C4DPL_ACTION_MESSAGE, reinterpret_cast<void*>(std::intptr_t{C4DMSG_PRIORITY}), &priority, nullptr),
            1);
  EXPECT_EQ(priority, -1000000);
  EXPECT_EQ(c4d_main(C4DPL_ACTION_MESSAGE, reinterpret_cast<void*>(std::intptr_t{C4DPL_INIT_SYS}), nullptr, nullptr),
            1);
  EXPECT_EQ(GeLoadString(10000), String("Orbelo"));
  // An id the plugin does not handle answers -1.
  EXPECT_EQ(c4d_main(C4DPL_ACTION_MESSAGE, reinterpret_cast<void*>(std::intptr_t{9}), nullptr, nullptr), -1);
  EXPECT_EQ(c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(GeLoadString(10000), String()) << "the string resources are released";
  EXPECT_EQ(GeGetPluginPath(), Filename()) << "the path is released";
}

}  // namespace
