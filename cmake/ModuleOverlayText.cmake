# cmake -DTEMPLATE=desc.ovd [-DPRELUDE=first.lua] -DMODULE=module.lua -DOUTPUT=out.ovd -P ModuleOverlayText.cmake
# cmake -DTEMPLATE=desc.ovd -DMODULES=name=a.lua,other=b.lua -DOUTPUT=out.ovd -P ModuleOverlayText.cmake
# Writes an overlay description from TEMPLATE with script modules' LuaModule
# entries filled in: for MODULE, @MODULE_ENTRY_SIZE@ becomes the entry's size
# and @MODULE_ENTRY_HEX@ its bytes (12 zero bytes, the chunk's length as a
# little-endian 32-bit word, the chunk: PRELUDE's text, when given, then
# MODULE's); for each name=file of MODULES the same into
# @MODULE_ENTRY_SIZE_name@ and @MODULE_ENTRY_HEX_name@.
function(module_entry files size_var hex_var)
  set(chunk "")
  foreach(file ${files})
    file(READ ${file} part HEX)
    string(APPEND chunk "${part}")
  endforeach()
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
  math(EXPR entry_size "16 + ${chunk_size}")
  set(${size_var} ${entry_size} PARENT_SCOPE)
  set(${hex_var} "000000000000000000000000${size_hex}${chunk}" PARENT_SCOPE)
endfunction()

if(DEFINED MODULE)
  module_entry("${PRELUDE};${MODULE}" MODULE_ENTRY_SIZE MODULE_ENTRY_HEX)
endif()
string(REPLACE "," ";" module_pairs "${MODULES}")
foreach(pair ${module_pairs})
  string(FIND "${pair}" "=" cut)
  string(SUBSTRING "${pair}" 0 ${cut} name)
  math(EXPR from "${cut} + 1")
  string(SUBSTRING "${pair}" ${from} -1 file)
  module_entry(${file} MODULE_ENTRY_SIZE_${name} MODULE_ENTRY_HEX_${name})
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
