# Shared build helpers. Every target of the project links kv_warnings.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)

# Adds every immediate sub-folder of the current folder that has a
# CMakeLists.txt, in name order.
function(kv_add_present_subdirs)
  file(GLOB _entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _entries)
  foreach(e IN LISTS _entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${e} AND
       EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${e}/CMakeLists.txt)
      add_subdirectory(${e})
    endif()
  endforeach()
endfunction()

# Adds the given sub-folders, in the given order, where present.
function(kv_add_subdirs_if_present)
  foreach(e IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${e}/CMakeLists.txt)
      add_subdirectory(${e})
    endif()
  endforeach()
endfunction()

# kv_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable whose cases CTest runs one by one, labelled "unit".
function(kv_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main
                        Threads::Threads kv_warnings)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 300)
endfunction()

# kv_add_e2e_test(NAME name COMMAND ... [LABELS ...] [TIMEOUT s])
# A test that drives a real outside peer. Registered only in the plain tree.
function(kv_add_e2e_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT KV_E2E_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "e2e;${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# kv_add_fuzzer(NAME target OUTPUT binary SOURCES ... [INCLUDES ...] [DEFINES ...] [LIBS ...])
# A libFuzzer target built with clang-14 on demand, outside the default build
# (cmake --build <tree> --target <target>); nothing when clang-14 is missing.
function(kv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;OUTPUT" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  find_program(KV_FUZZ_CLANGXX clang++-14)
  if(NOT KV_FUZZ_CLANGXX)
    return()
  endif()
  list(TRANSFORM F_INCLUDES PREPEND -I)
  list(TRANSFORM F_DEFINES PREPEND -D)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${KV_FUZZ_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${F_DEFINES} ${F_INCLUDES} -o ${_out} ${F_SOURCES} ${F_LIBS}
    DEPENDS ${F_SOURCES}
    COMMENT "libFuzzer target ${F_NAME}"
    VERBATIM)
  add_custom_target(${F_NAME} DEPENDS ${_out})
endfunction()
