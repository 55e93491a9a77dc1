# Helpers shared by every module and test folder.

# A dropped Result (base/result.hpp) is an error in every target of every build: the agent, its
# modules, tests, fuzzers, benchmarks and tools, with gcc, clang and mingw alike.
set(ZV_MUST_CHECK_FLAG -Werror=unused-result)
add_compile_options(${ZV_MUST_CHECK_FLAG})

# zv_module(NAME <name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Makes the static library zv_<name>; includes are rooted at src/ ("http/client.hpp").
function(zv_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target zv_${M_NAME})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# zv_test(NAME <name> SOURCES <files...> DEPS <targets...>
#         [LABELS <labels...>] [RESOURCE_LOCK <locks...>] [TIMEOUT <seconds>] [ENVIRONMENT <k=v...>]
#         [ENVIRONMENT_MODIFICATION <k=op:v>])
# One GoogleTest executable; each TEST becomes its own CTest case.
function(zv_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK;ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${T_NAME} PRIVATE -Wall -Wextra)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens the properties into one list, so a second value would be read
  # as a property name and whatever follows it (a RESOURCE_LOCK) silently lost.
  foreach(prop LABELS RESOURCE_LOCK ENVIRONMENT ENVIRONMENT_MODIFICATION)
    list(LENGTH T_${prop} count)
    if(count GREATER 1)
      message(FATAL_ERROR "zv_test(${T_NAME}): give ${prop} one value only")
    endif()
    if(T_${prop})
      list(APPEND props ${prop} "${T_${prop}}")
    endif()
  endforeach()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zv_keyring_guard_test(TARGET <test executable> [FILTER <gtest filter>])
# The target's tests of the real Secret Service, run on a bus that is not marked as the test
# session's (a developer's desktop), must skip without touching it, and fail when CI=true.
function(zv_keyring_guard_test)
  cmake_parse_arguments(G "" "TARGET;FILTER" "" ${ARGN})
  if(NOT G_FILTER)
    set(G_FILTER "*")
  endif()
  set(run $<TARGET_FILE:${G_TARGET}> --gtest_filter=${G_FILTER})
  add_test(NAME ${G_TARGET}.refuses_foreign_keyring COMMAND env -u ZV_TEST_SESSION_BUS -u CI ${run})
  add_test(NAME ${G_TARGET}.fails_foreign_keyring_in_ci COMMAND env -u ZV_TEST_SESSION_BUS CI=true ${run})
  set_tests_properties(${G_TARGET}.refuses_foreign_keyring PROPERTIES
    PASS_REGULAR_EXPRESSION "outside the test session, the real keyring is left alone")
  set_tests_properties(${G_TARGET}.fails_foreign_keyring_in_ci PROPERTIES
    PASS_REGULAR_EXPRESSION "outside the test session: run the tests under")
  # No test of the filter may have run; the lock keeps them apart from the keyring's real users.
  set_tests_properties(${G_TARGET}.refuses_foreign_keyring ${G_TARGET}.fails_foreign_keyring_in_ci PROPERTIES
    FAIL_REGULAR_EXPRESSION "PASSED  \\] [1-9]" RESOURCE_LOCK keyring TIMEOUT 60)
endfunction()

# zv_fuzz(NAME <fuzz_name> SOURCES <files...> DEPS <targets...> CORPUS <seed folder>)
# One libFuzzer executable (fuzz preset only). The seed folder's path is written beside it as
# <name>.corpus, where scripts/test.sh finds it.
function(zv_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${F_NAME} PRIVATE -Wall -Wextra)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${F_NAME}.corpus "${corpus}\n")
endfunction()
