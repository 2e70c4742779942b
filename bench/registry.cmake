add_executable(registry_bench ${CMAKE_CURRENT_SOURCE_DIR}/registry_bench.cpp)
target_link_libraries(registry_bench PRIVATE skyvane_registry benchmark::benchmark)
