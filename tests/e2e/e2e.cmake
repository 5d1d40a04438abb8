# End-to-end render tests: scenes rendered by the orbelo-host program with the real plug-in,
# pixels checked against the geometry. Test names start with "render." (CI selects them).
include(GoogleTest)

add_executable(test_e2e_render
  ${CMAKE_CURRENT_LIST_DIR}/render_harness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_projections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cube_layouts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_stereo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_examples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_falloff_example.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_hostile_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_draw_stereo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_describe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_file_targets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_command_line.cpp)
# The crafted PNGs of the host's image tests.
target_include_directories(test_e2e_render PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/host
  ${CMAKE_SOURCE_DIR}/tests/host/files)
target_link_libraries(test_e2e_render PRIVATE orbelo_host nlohmann_json::nlohmann_json GTest::gtest_main ZLIB::ZLIB)
target_compile_definitions(test_e2e_render PRIVATE
  ORBELO_HOST_PROGRAM="${CMAKE_BINARY_DIR}/bin/orbelo-host"
  ORBELO_PLUGIN_ROOT="${ORBELO_PLUGIN_ROOT}"
  EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/Examples")
# The program builds both plug-in folders.
add_dependencies(test_e2e_render orbelo-host)
orbelo_discover_tests(test_e2e_render TEST_PREFIX "render." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
