add_executable(avi_bench ${CMAKE_CURRENT_SOURCE_DIR}/avi_bench.cpp)
target_link_libraries(avi_bench PRIVATE skyvane_avi benchmark::benchmark)
