# Host image I/O and sky tests; the sky tests also read image files through the tracer and the
# bitmap shader. The resource test reads the committed images in res/; zlib builds damaged PNG
# files by hand, and judges the inflater's every answer.
include(GoogleTest)

add_executable(test_host_image_io ${CMAKE_CURRENT_LIST_DIR}/files/test_image_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/test_png_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/test_inflater.cpp)
target_include_directories(test_host_image_io PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_compile_definitions(test_host_image_io PRIVATE RES_DIR="${CMAKE_SOURCE_DIR}/res")
target_link_libraries(test_host_image_io PRIVATE orbelo_host PNG::PNG TIFF::TIFF ZLIB::ZLIB GTest::gtest_main)
orbelo_discover_tests(test_host_image_io)

add_executable(test_host_sky ${CMAKE_CURRENT_LIST_DIR}/render/test_sky.cpp)
target_include_directories(test_host_sky PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(test_host_sky PRIVATE orbelo_host GTest::gtest_main)
orbelo_discover_tests(test_host_sky)
