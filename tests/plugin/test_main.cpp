/*
 * Runs all tests with the module environment installed globally; gtest owns it.
 */
#include <gtest/gtest.h>

#include "plugin_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new plugin_test::ModuleEnvironment);
  return RUN_ALL_TESTS();
}
