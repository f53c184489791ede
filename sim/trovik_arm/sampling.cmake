# VSR sampling and the HXT channel: the modules alone against a chip running
# the sampling firmware, and their exports through the library.
target_sources(sim_trovik_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vsr.cpp ${CMAKE_CURRENT_LIST_DIR}/hxt.cpp)

kv_add_gtest(NAME sim_trovik_sampling_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vsr_sampler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/hxt_terminal_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/sampling_exports_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vsr.cpp ${CMAKE_CURRENT_LIST_DIR}/hxt.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../target/unicorn_lsan.cpp
  LIBS sim_target ${CMAKE_DL_LIBS})
target_include_directories(sim_trovik_sampling_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/tests
  ${CMAKE_SOURCE_DIR}/probedll $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(sim_trovik_sampling_tests PRIVATE
  SIM_TROVIK_FULL="${CMAKE_CURRENT_BINARY_DIR}/full/libTrovikARM.so"
  SIM_TROVIK_PARTIAL="${CMAKE_CURRENT_BINARY_DIR}/partial/libTrovikARM.so"
  SIM_TROVIK_PROFILE_DIR="${CMAKE_CURRENT_LIST_DIR}/profiles"
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_trovik_sampling_tests sim_trovik_arm_full sim_trovik_arm_partial
                 sim_firmware)
