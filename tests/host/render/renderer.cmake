# The host renderer and its scene tracer, with an in-process recording video post.
include(GoogleTest)

add_executable(test_renderer ${CMAKE_CURRENT_LIST_DIR}/test_renderer.cpp)
target_include_directories(test_renderer PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(test_renderer PRIVATE orbelo_host TBB::tbb GTest::gtest_main)
orbelo_discover_tests(test_renderer)
