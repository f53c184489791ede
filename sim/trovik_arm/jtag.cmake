# Raw JTAG: the TAP chain model alone, and TROVIK_JTAG_StoreGetRaw through the library.
kv_add_gtest(NAME sim_trovik_jtag_tests
  SOURCES tests/jtag_chain_test.cpp tests/jtag_export_test.cpp jtag_chain.cpp
          ../target/unicorn_lsan.cpp
  LIBS ${CMAKE_DL_LIBS})
target_include_directories(sim_trovik_jtag_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/probedll $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:sim_target,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(sim_trovik_jtag_tests PRIVATE sim_target)
target_compile_definitions(sim_trovik_jtag_tests PRIVATE
  SIM_TROVIK_FULL="${CMAKE_CURRENT_BINARY_DIR}/full/libTrovikARM.so"
  SIM_TROVIK_PARTIAL="${CMAKE_CURRENT_BINARY_DIR}/partial/libTrovikARM.so"
  SIM_TROVIK_PROFILE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/profiles"
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_trovik_jtag_tests sim_trovik_arm_full sim_firmware)
