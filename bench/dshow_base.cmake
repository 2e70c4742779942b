add_executable(dshow_base_bench ${CMAKE_CURRENT_SOURCE_DIR}/dshow_base_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/platform/dshow/base/test_filters.cpp)
target_include_directories(dshow_base_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(dshow_base_bench PRIVATE skyvane_dshow_base benchmark::benchmark)
