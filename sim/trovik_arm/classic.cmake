# Classic ARM cores (ARM926EJ-S, ARM7TDMI): their target in the library and
# the tests of their exports, run against the full library.
target_sources(sim_trovik_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/target_classic.cpp)
target_link_libraries(sim_trovik_objects PUBLIC sim_classic)

kv_add_gtest(NAME sim_trovik_classic_tests
  SOURCES tests/classic_exports_test.cpp ../target/unicorn_lsan.cpp
  LIBS ${CMAKE_DL_LIBS} Threads::Threads)
target_include_directories(sim_trovik_classic_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/sim/target/tests
  ${CMAKE_SOURCE_DIR}/probedll $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:sim_target,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(sim_trovik_classic_tests PRIVATE sim_target)
target_compile_definitions(sim_trovik_classic_tests PRIVATE
  SIM_TROVIK_FULL="${CMAKE_CURRENT_BINARY_DIR}/full/libTrovikARM.so"
  SIM_TROVIK_PARTIAL="${CMAKE_CURRENT_BINARY_DIR}/partial/libTrovikARM.so"
  SIM_TROVIK_PROFILE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/profiles"
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_trovik_classic_tests sim_trovik_arm_full sim_firmware_classic)
