# Host GUI tests: user-area drawing and input, dialogs, custom GUI libraries.
include(GoogleTest)

add_executable(test_host_gui ${CMAKE_CURRENT_LIST_DIR}/test_user_area.cpp)
target_link_libraries(test_host_gui PRIVATE orbelo_host GTest::gtest_main)
target_compile_definitions(test_host_gui PRIVATE CURRENT_PLUGIN_FOLDER="${ORBELO_PLUGIN_ROOT}/orbelo2023")
add_dependencies(test_host_gui orbelo2023)
orbelo_discover_tests(test_host_gui)
