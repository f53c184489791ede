# The web tunnel: the probe's site and records alone, and
# TROVIKARM_CommunicateEx through the library.
target_sources(sim_trovik_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tunnel_site.cpp)

kv_add_gtest(NAME sim_trovik_tunnel_tests
  SOURCES tests/tunnel_site_test.cpp tests/tunnel_export_test.cpp tunnel_site.cpp
          ../target/unicorn_lsan.cpp
  LIBS ${CMAKE_DL_LIBS})
target_include_directories(sim_trovik_tunnel_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/probedll $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:sim_target,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(sim_trovik_tunnel_tests PRIVATE sim_target)
target_compile_definitions(sim_trovik_tunnel_tests PRIVATE
  SIM_TROVIK_FULL="${CMAKE_CURRENT_BINARY_DIR}/full/libTrovikARM.so"
  SIM_TROVIK_PARTIAL="${CMAKE_CURRENT_BINARY_DIR}/partial/libTrovikARM.so"
  SIM_TROVIK_PROFILE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/profiles"
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_trovik_tunnel_tests sim_trovik_arm_full sim_firmware)

# The site's answer to a request on standard input, for the web server's
# end-to-end tests.
add_executable(sim_trovik_tunnel_dump tests/tunnel_dump.cpp tunnel_site.cpp)
target_include_directories(sim_trovik_tunnel_dump PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(sim_trovik_tunnel_dump PRIVATE kv_warnings)
