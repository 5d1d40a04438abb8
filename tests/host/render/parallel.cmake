# ParallelFor: the host's worker threads for plug-in work.
include(GoogleTest)

add_executable(test_parallel ${CMAKE_CURRENT_LIST_DIR}/test_parallel.cpp)
target_link_libraries(test_parallel PRIVATE orbelo_host TBB::tbb GTest::gtest_main)
orbelo_discover_tests(test_parallel)
