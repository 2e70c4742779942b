add_executable(images_bench ${CMAKE_CURRENT_SOURCE_DIR}/images_bench.cpp)
target_link_libraries(images_bench PRIVATE skyvane_images benchmark::benchmark)
