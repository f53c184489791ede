# The script functions of TROVIK_GetpFunc (61-65, 71): the script language,
# its tests, and the tool that writes a PCV2 image through function 61.
# (script_lang.cpp itself is in the library's list of sources.)
find_package(ZLIB REQUIRED)
target_link_libraries(sim_trovik_objects PUBLIC ZLIB::ZLIB)

kv_add_gtest(NAME sim_trovik_script_lang_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/script_lang_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/script_lang.cpp
  LIBS ZLIB::ZLIB)
target_include_directories(sim_trovik_script_lang_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# trovik_pcv2_writer LIBRARY SCRIPT IMAGE, beside the library variants.
add_executable(trovik_pcv2_writer ${CMAKE_CURRENT_LIST_DIR}/pcv2_writer/pcv2_writer.cpp)
target_include_directories(trovik_pcv2_writer PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(trovik_pcv2_writer PRIVATE ${CMAKE_DL_LIBS} kv_warnings)
set_target_properties(trovik_pcv2_writer PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The script functions through the library: compiling, images, instances,
# runs against the simulated chip and the knobs.
kv_add_gtest(NAME sim_trovik_script_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/script_exports_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../target/unicorn_lsan.cpp
  LIBS ${CMAKE_DL_LIBS})
target_include_directories(sim_trovik_script_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/tests
  ${CMAKE_SOURCE_DIR}/probedll $<TARGET_PROPERTY:base,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:sim_target,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(sim_trovik_script_tests PRIVATE sim_target)
target_compile_definitions(sim_trovik_script_tests PRIVATE
  SIM_TROVIK_FULL="${CMAKE_CURRENT_BINARY_DIR}/full/libTrovikARM.so"
  SIM_TROVIK_PARTIAL="${CMAKE_CURRENT_BINARY_DIR}/partial/libTrovikARM.so"
  SIM_TROVIK_PROFILE_DIR="${CMAKE_CURRENT_LIST_DIR}/profiles"
  SIM_FIRMWARE_DIR="${SIM_FIRMWARE_DIR}" SIM_PROFILE_DIR="${SIM_PROFILE_DIR}"
  TROVIK_PCV2_WRITER="$<TARGET_FILE:trovik_pcv2_writer>")
add_dependencies(sim_trovik_script_tests sim_trovik_arm_full sim_trovik_arm_partial
                 trovik_pcv2_writer sim_firmware)
