# The built plug-in modules loaded by the host library.
add_executable(test_plugin_module ${CMAKE_CURRENT_LIST_DIR}/test_plugin_module.cpp)
target_link_libraries(test_plugin_module PRIVATE orbelo_host GTest::gtest_main)
target_compile_definitions(test_plugin_module PRIVATE
  CURRENT_PLUGIN_FOLDER="${ORBELO_PLUGIN_ROOT}/orbelo2023"
  LEGACY_PLUGIN_FOLDER="${ORBELO_PLUGIN_ROOT}/Orbelo")
add_dependencies(test_plugin_module orbelo2023 Orbelo)
orbelo_discover_tests(test_plugin_module)
