add_executable(shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp)
target_link_libraries(shell_bench PRIVATE skyvane_shell benchmark::benchmark)
