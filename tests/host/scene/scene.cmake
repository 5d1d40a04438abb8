# Scene file tests. data/ holds a scene and a plug-in folder whose description resources
# give the symbols the scenes use.
include(GoogleTest)

add_executable(test_scene_io ${CMAKE_CURRENT_LIST_DIR}/test_scene_io.cpp)
target_compile_definitions(test_scene_io PRIVATE SCENE_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
target_link_libraries(test_scene_io PRIVATE orbelo_host nlohmann_json::nlohmann_json GTest::gtest_main)
orbelo_discover_tests(test_scene_io)
