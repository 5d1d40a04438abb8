# The host's view loop and viewport rasteriser, with an in-process drawing tag.
include(GoogleTest)

add_executable(test_viewport ${CMAKE_CURRENT_LIST_DIR}/test_viewport.cpp)
target_include_directories(test_viewport PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(test_viewport PRIVATE orbelo_host GTest::gtest_main)
orbelo_discover_tests(test_viewport)
