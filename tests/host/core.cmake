# Host core tests: node graph, links, parameters, registry, shaders, bitmaps, replacing files,
# services and the module loader.
include(GoogleTest)

# A minimal plug-in module for the loader tests, built like a real plug-in from the current
# host API's module part.
add_library(fixture_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/module/fixture_plugin.cpp $<TARGET_OBJECTS:c4d_module_current>)
target_link_libraries(fixture_plugin PRIVATE c4d_sdk orbelo_host)
set_target_properties(fixture_plugin PROPERTIES
  PREFIX "" OUTPUT_NAME fixture_plugin
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_plugins/fixture_plugin
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_executable(test_host_core
  ${CMAKE_CURRENT_LIST_DIR}/scene/test_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/test_bitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/test_clipmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/test_replace_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module/test_module_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene/test_undo.cpp)
# The bicubic test compares the host's strips with one resize of the same library.
pkg_check_modules(STB_REFERENCE REQUIRED IMPORTED_TARGET stb)
target_link_libraries(test_host_core PRIVATE orbelo_host GTest::gtest_main PkgConfig::STB_REFERENCE)
target_compile_definitions(test_host_core PRIVATE
  FIXTURE_PLUGIN_FOLDER="${CMAKE_BINARY_DIR}/test_plugins/fixture_plugin")
add_dependencies(test_host_core fixture_plugin)
orbelo_discover_tests(test_host_core)
