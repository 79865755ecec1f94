# One static library per subsystem, made from every .cpp under src/<name>/.
# `fe_all` collects them all, highest first so the linker resolves downwards.
add_library(fe_all INTERFACE)
set(FE_SUBSYSTEMS "" CACHE INTERNAL "")

function(fe_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  # The builds that scripts/ make (and the sanitizer builds) compile each
  # library in batches of sources, one compiler run per batch, which saves
  # most of the header work: well under half the compile time. A build
  # configured by hand compiles file by file unless FE_UNITY is set, so every
  # file is still seen to include what it uses.
  if(FE_SANITIZE OR FE_TSAN OR FE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # A batch includes its sources, so GCC takes their private types for a
    # header's and warns about classes that hold them.
    target_compile_options(${name} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
  # Coverage for the fuzz harnesses (set in the clang sanitizer build).
  target_compile_options(${name} PRIVATE ${FE_FUZZ_FLAGS})
  set(FE_SUBSYSTEMS ${name} ${FE_SUBSYSTEMS} CACHE INTERNAL "")
  set_property(TARGET fe_all PROPERTY INTERFACE_LINK_LIBRARIES ${FE_SUBSYSTEMS})
endfunction()

# Test code needs no optimisation: unoptimised it compiles in well under
# half the time of -O2 with debug information; the libraries under test keep
# their optimisation. A failed check names its file and line by itself, so
# only the sanitizer builds, whose reports are stack traces, give test code
# line tables.
function(fe_test_options target)
  if(FE_SANITIZE OR FE_TSAN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g1>)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g0>)
  endif()
  if(FE_SANITIZE)
    # Use-after-scope checks in test bodies find little (the objects they
    # make go to the libraries under test, which keep the check) and cost a
    # tenth of their compile time.
    target_compile_options(${target} PRIVATE -fno-sanitize-address-use-after-scope)
  endif()
  # With the framework's header precompiled, GCC 12 no longer recognises the
  # standard library's inlined string copies as system-header code and reports
  # its known false bounds warnings for them in test bodies.
  target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow>")
endfunction()

# tests/<subsystem>/<module>_test.cpp: one test program per file, so a crash
# in one module's tests never hides another's results.
# tests/<subsystem>/support/*.cpp are shared fixtures, compiled once and
# linked into each.
# A test program links only its own subsystem (and what that links).
function(fe_tests)
  # Every test file includes the test framework's header, whose parsing is a
  # good part of each file's compile time: it is precompiled once here and
  # reused by every test program and fixture library (all share one set of
  # compile options through fe_test_options). So are the standard headers
  # that many test files or their fixtures include: with them precompiled
  # as well, test files compile in some 10-15 % less time.
  set(pch_src ${CMAKE_BINARY_DIR}/fe_test_pch.cpp)
  if(NOT EXISTS ${pch_src})
    file(WRITE ${pch_src} "// Carries the test programs' precompiled header.\n")
  endif()
  add_library(fe_test_pch STATIC ${pch_src})
  target_link_libraries(fe_test_pch PUBLIC GTest::gtest)
  target_precompile_headers(fe_test_pch PRIVATE <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <limits> <map> <memory> <mutex> <random> <set> <string> <thread>
    <unordered_map> <utility> <vector>)
  fe_test_options(fe_test_pch)
  foreach(sub ${FE_SUBSYSTEMS})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${sub}/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${sub}/support/*.cpp)
    # Shared fixtures are compiled once per subsystem, not once per program.
    set(support_lib "")
    if(support)
      set(support_lib ${sub}_test_support)
      add_library(${support_lib} STATIC ${support})
      target_include_directories(${support_lib} PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${support_lib} PUBLIC ${sub} GTest::gtest GTest::gmock)
      fe_test_options(${support_lib})
      target_precompile_headers(${support_lib} REUSE_FROM fe_test_pch)
    endif()
    foreach(t ${tests})
      get_filename_component(base ${t} NAME_WE)
      set(exe ${sub}_${base})
      add_executable(${exe} ${t})
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${exe} PRIVATE ${support_lib} ${sub} GTest::gtest GTest::gmock GTest::gtest_main)
      fe_test_options(${exe})
      target_precompile_headers(${exe} REUSE_FROM fe_test_pch)
      add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${exe} PROPERTIES TIMEOUT 300
        ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;FE_SOFT_JIT_CACHE=0;FE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endforeach()
  endforeach()
endfunction()

# bench/<subsystem>/*.cpp: one benchmark program per subsystem.
function(fe_benches)
  foreach(sub ${FE_SUBSYSTEMS})
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/${sub}/*.cpp)
    if(benches)
      add_executable(bench_${sub} ${benches})
      target_include_directories(bench_${sub} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
      target_link_libraries(bench_${sub} PRIVATE fe_all benchmark::benchmark benchmark::benchmark_main)
    endif()
  endforeach()
endfunction()
