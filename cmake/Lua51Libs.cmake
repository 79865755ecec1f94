# The Lua 5.1 auxiliary, string, math and table libraries, compiled from
# Debian's lua5.1 source package (unpacked by scripts/setup into
# third_party/lua5.1) against our own lua.h/luaconf.h. The sources are copied
# into the build tree and patched there at build time; nothing of them is kept
# in the repository.
function(fe_add_lua51_libs target)
  set(src_dir ${CMAKE_SOURCE_DIR}/third_party/lua5.1/src)
  if(NOT EXISTS ${src_dir}/lauxlib.c)
    message(FATAL_ERROR "Lua library sources missing: run scripts/setup")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/lua51)
  set(patch_dir ${CMAKE_SOURCE_DIR}/cmake/patches)
  set(patch_files ${patch_dir}/lauxlib-findtable.patch ${patch_dir}/lstrlib-matchdepth.patch
                  ${patch_dir}/lstrlib-formatrange.patch)
  set(patch_commands "")
  foreach(p ${patch_files})
    list(APPEND patch_commands COMMAND patch -s -d ${out_dir} -p1 -i ${p})
  endforeach()
  set(files lauxlib.c lstrlib.c lmathlib.c ltablib.c lauxlib.h lualib.h)
  set(outputs "")
  foreach(f ${files})
    list(APPEND outputs ${out_dir}/src/${f})
  endforeach()
  list(TRANSFORM files PREPEND ${src_dir}/ OUTPUT_VARIABLE inputs)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/src
    COMMAND ${CMAKE_COMMAND} -E copy ${inputs} ${out_dir}/src/
    ${patch_commands}
    DEPENDS ${inputs} ${patch_files}
    COMMENT "Copying and patching the Lua 5.1 libraries")
  set(c_files ${out_dir}/src/lauxlib.c ${out_dir}/src/lstrlib.c
              ${out_dir}/src/lmathlib.c ${out_dir}/src/ltablib.c)
  # Compiled as C++ like the rest of the script engine; third-party code, so
  # its warnings are not ours to fix. Its counters may wrap (string.rep with
  # a huge count counts down from INT_MIN), so signed overflow is defined.
  set_source_files_properties(${c_files} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-w;-fwrapv")
  target_sources(${target} PRIVATE ${c_files})
  target_include_directories(${target} PUBLIC ${out_dir}/src)
endfunction()
