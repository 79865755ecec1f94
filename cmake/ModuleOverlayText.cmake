# cmake -DTEMPLATE=desc.ovd -DMODULE=module.lua -DOUTPUT=out.ovd -P ModuleOverlayText.cmake
# Writes an overlay description from TEMPLATE with the script module's
# LuaModule entry filled in: @MODULE_ENTRY_SIZE@ becomes the entry's size
# and @MODULE_ENTRY_HEX@ its bytes (12 zero bytes, the chunk's length as a
# little-endian 32-bit word, the chunk).
file(READ ${MODULE} chunk HEX)
string(LENGTH "${chunk}" length)
math(EXPR chunk_size "${length} / 2")
set(size_hex "")
foreach(shift 0 8 16 24)
  math(EXPR byte "(${chunk_size} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${byte}" 2 -1 byte)
  string(LENGTH "${byte}" byte_length)
  if(byte_length LESS 2)
    set(byte "0${byte}")
  endif()
  string(APPEND size_hex "${byte}")
endforeach()
math(EXPR MODULE_ENTRY_SIZE "16 + ${chunk_size}")
set(MODULE_ENTRY_HEX "000000000000000000000000${size_hex}${chunk}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
