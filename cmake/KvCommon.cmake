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

# Test programs whose files compile as one unity file: each file of a test
# program parses GoogleTest and the same headers of the code under test again,
# which was most of what the trees spent compiling. Only programs whose files
# do not clash when joined (no two files define the same helper in their
# anonymous namespaces) are listed; a file that clashes with the others of a
# listed program fails its compile, and then its program leaves this list.
set(KV_UNITY_TESTS
  base_console_tests base_sys_tests base_util_tests crypto_tests
  gdbserver_argparse_tests gdbserver_cli_info_sim_tests gdbserver_cli_info_tests
  gdbserver_cli_tests gdbserver_common_test gdbserver_flash_srec_tests
  gdbserver_flash_tests gdbserver_modules_tests gdbserver_no_device_test
  gdbserver_probe_tests gdbserver_target_flash_tests gdbserver_target_tests
  ondara_app_tests ondara_gui_logic_tests rdiagent_tests rtos_merix_tests
  sim_classic_tests sim_pravel_driver_tests sim_programmer_tests sim_target_tests
  sim_trovik_arm_binding_tests sim_trovik_arm_tests sim_trovik_classic_tests
  sim_trovik_jtag_tests sim_trovik_script_tests
  sim_trovik_tunnel_tests
  parvex_tests symdb_dwarf_tests symdb_elf_tests)
# Files of a listed program that clash with its other files: each compiles on
# its own, the others are joined.
set(KV_UNITY_APART_parvex_tests mot_writer_test.cpp)
set(KV_UNITY_APART_symdb_dwarf_tests dwarf_frame_tests.cpp dwarf_macro_tests.cpp)
set(KV_UNITY_APART_symdb_elf_tests elf_location_tests.cpp elf_crafted_tests.cpp)
# Files that always compile on their own: they replace the program's
# allocation functions, and inlined into a joined file's own news and deletes
# those look mismatched to the compiler (-Wmismatched-new-delete).
set(KV_UNITY_ALONE alloc_budget.cpp)
option(KV_UNITY_TESTS_BUILD "Compile the test programs of KV_UNITY_TESTS as unity files" ON)

# kv_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable whose cases CTest runs one by one, labelled "unit".
# In an optimised tree the test programs' own files are compiled with -O1:
# GoogleTest's expansions compile markedly faster than with -O2, while the
# code under test in the libraries keeps the tree's optimisation.
# Under ThreadSanitizer every test program takes the suppressions of
# uninstrumented libraries (scripts/tsan.supp), added to the TSAN_OPTIONS
# the run was given.
if(KV_SANITIZER STREQUAL "thread")
  set(KV_TSAN_ENVIRONMENT
      "TSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp")
else()
  set(KV_TSAN_ENVIRONMENT "")
endif()

function(kv_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main
                        Threads::Threads kv_warnings)
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(KV_UNITY_TESTS_BUILD AND T_NAME IN_LIST KV_UNITY_TESTS)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON)
    foreach(_src IN LISTS T_SOURCES)
      get_filename_component(_name ${_src} NAME)
      if(_name IN_LIST KV_UNITY_ALONE)
        set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    if(DEFINED KV_UNITY_APART_${T_NAME})
      set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD_MODE GROUP)
      foreach(_src IN LISTS T_SOURCES)
        get_filename_component(_name ${_src} NAME)
        if(NOT _name IN_LIST KV_UNITY_APART_${T_NAME})
          set_source_files_properties(${_src} PROPERTIES UNITY_GROUP joined)
        endif()
      endforeach()
    endif()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 900
                                  ENVIRONMENT_MODIFICATION "${KV_TSAN_ENVIRONMENT}")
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
