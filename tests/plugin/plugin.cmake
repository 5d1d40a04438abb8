# Unit tests of the plug-in's code, linked with the host library; built for both host API
# generations.
foreach(variant orbelo2023 Orbelo)
  if(variant STREQUAL "Orbelo")
    set(flavour legacy)
  else()
    set(flavour current)
  endif()
  set(target test_plugin_${variant})
  add_executable(${target}
    ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mappings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_areas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_render_start.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_frame_sequence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_stereo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pixel_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_overlays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_module_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_xypad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gizmo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tag_draw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tag_description.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_vp_description.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_create_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_help_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_vp_attribute_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tag_attribute_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tag_lifecycle_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_overlay_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gizmo_shapes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_registrations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_create_presets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_resource_defaults.cpp
    $<TARGET_OBJECTS:c4d_module_${flavour}>)
  target_link_libraries(${target} PRIVATE ${variant}_core orbelo_host GTest::gtest nlohmann_json::nlohmann_json)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(${target} PRIVATE PLUGIN_FOLDER="${ORBELO_PLUGIN_ROOT}/${variant}")
  # The plug-in folder with its resources must exist before the tests run.
  add_dependencies(${target} ${variant})
  orbelo_discover_tests(${target} TEST_PREFIX "${variant}." DISCOVERY_TIMEOUT 60)
endforeach()
