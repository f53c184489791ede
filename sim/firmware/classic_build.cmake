# Classic ARM test firmware (ARM926EJ-S and ARM7TDMI), built against newlib's
# semihosting library; included from this folder's CMakeLists.txt.
set(_classic_common -marm -O1 -g -Wall -Wextra --specs=rdimon.specs
    -T ${CMAKE_CURRENT_SOURCE_DIR}/classic.ld)
set(_classic_outputs)
foreach(pair "arm9:arm926ej-s" "arm7:arm7tdmi")
  string(REPLACE ":" ";" _p ${pair})
  list(GET _p 0 _name)
  list(GET _p 1 _cpu)
  set(_elf ${SIM_FIRMWARE_DIR}/firmware_${_name}.elf)
  add_custom_command(
    OUTPUT ${_elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SIM_FIRMWARE_DIR}
    COMMAND ${SIM_ARM_GCC} ${_classic_common} -mcpu=${_cpu} "-DFIRMWARE_NAME=\"${_name}\""
            ${CMAKE_CURRENT_SOURCE_DIR}/classic_vectors.S
            ${CMAKE_CURRENT_SOURCE_DIR}/classic_firmware.c -o ${_elf}
    DEPENDS classic_vectors.S classic_firmware.c classic.ld
    COMMENT "Cross-compiling classic ARM test firmware for ${_cpu}"
    VERBATIM)
  list(APPEND _classic_outputs ${_elf})
endforeach()
add_custom_target(sim_firmware_classic ALL DEPENDS ${_classic_outputs})
