include(GoogleTest)

# The same tests run against the current and the legacy host build of the
# utility library; ORBELO_LEGACY_API comes with the legacy library.
foreach(variant IN ITEMS "" "_legacy")
  add_executable(test_document_opener${variant} ${CMAKE_CURRENT_LIST_DIR}/test_document_opener.cpp)
  target_link_libraries(test_document_opener${variant} PRIVATE orbelo_utility${variant} GTest::gtest_main)
  orbelo_discover_tests(test_document_opener${variant} TEST_PREFIX "test_document_opener${variant}.")
endforeach()

# The opener's exception handling, with an allocator of the test's own that can refuse.
foreach(variant IN ITEMS "" "_legacy")
  add_executable(test_opener_exceptions${variant} ${CMAKE_CURRENT_LIST_DIR}/test_opener_exceptions.cpp)
  target_link_libraries(test_opener_exceptions${variant} PRIVATE orbelo_utility${variant} GTest::gtest_main)
  orbelo_discover_tests(test_opener_exceptions${variant} TEST_PREFIX "test_opener_exceptions${variant}.")
endforeach()
