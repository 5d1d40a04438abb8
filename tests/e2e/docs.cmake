# What the documentation tells a reader to run: the README's and the manual's commands, run as
# written from a project root of their own, and the manual's picture script.
set(DOCS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/doc_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_documented_commands.cpp)
# The picture script preloads faketime, which the sanitizers' runtimes refuse to run behind.
if(NOT ORBELO_SANITIZE AND NOT ORBELO_TSAN)
  list(APPEND DOCS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_manual_pictures.cpp)
endif()
add_executable(test_docs ${DOCS_TEST_SOURCES})
target_include_directories(test_docs PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_docs PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(test_docs PRIVATE
  ORBELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ORBELO_BUILD_DIR="${CMAKE_BINARY_DIR}")
# The commands run the program and both plug-in folders, the manual in them included.
add_dependencies(test_docs orbelo-host)
orbelo_discover_tests(test_docs TEST_PREFIX "docs." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1500)
