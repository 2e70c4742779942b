# skyvane_test(NAME name SOURCES ... LIBS ... LABELS unit|ui|e2e|slow ... [ENV VAR=VALUE ...] [TIMEOUT s])
#
# One GoogleTest executable per subsystem. Every test gets its own temporary hive and clip folder
# from the fixture helpers in tests/support; the environment set here is only the default.
function(skyvane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${T_NAME} PRIVATE
    SKYVANE_BUILD_DIR="${PROJECT_BINARY_DIR}" SKYVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()

# skyvane_library(NAME name [SHARED|STATIC] SOURCES ... LIBS ...)
# Platform libraries that hold process-wide state are SHARED so that a module loaded with dlopen
# sees the same copy as the program.
function(skyvane_library)
  cmake_parse_arguments(L "SHARED;STATIC" "NAME" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(L_SHARED)
    add_library(${L_NAME} SHARED ${L_SOURCES})
  else()
    add_library(${L_NAME} STATIC ${L_SOURCES})
  endif()
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS})
  if(L_SHARED)
    install(TARGETS ${L_NAME} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/skyvane)
  endif()
endfunction()
