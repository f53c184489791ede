# The classic ARM9/ARM7 chip; included from this folder's CMakeLists.txt.
add_library(sim_classic STATIC classic_chip.cpp)
target_include_directories(sim_classic PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(sim_classic PRIVATE ${SIM_UNICORN_INCLUDE})
target_link_libraries(sim_classic PUBLIC sim_target ${SIM_UNICORN_LIB} PRIVATE kv_warnings)

kv_add_gtest(NAME sim_classic_tests
  SOURCES tests/classic_chip_test.cpp unicorn_lsan.cpp
  LIBS sim_classic)
target_compile_definitions(sim_classic_tests PRIVATE
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_classic_tests sim_firmware_classic)

# Closing chips of both families. No leak suppression for the emulator here:
# the sanitizer tree's leak check sees all it leaves behind.
kv_add_gtest(NAME sim_chip_close_tests
  SOURCES tests/chip_close_test.cpp
  LIBS sim_classic)
target_compile_definitions(sim_chip_close_tests PRIVATE
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}")
add_dependencies(sim_chip_close_tests sim_firmware sim_firmware_classic)
# The plain tree counts the heap's blocks instead.
if(NOT KV_SANITIZER)
  target_sources(sim_chip_close_tests PRIVATE tests/heap_blocks.cpp)
  target_compile_definitions(sim_chip_close_tests PRIVATE SIM_COUNTS_HEAP_BLOCKS=1)
endif()
