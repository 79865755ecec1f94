# Box2D 2.4.1 built from Debian's source package, which scripts/setup unpacks
# into third_party/box2d, with the program's settings header: every
# allocation of the library goes through the kit's allocator. The island
# solver is compiled through cmake/box2d/b2_island_limits.cpp,
# which sets the program's limits on how far a body moves and turns in a
# step. Without the sources the installed library is used (allocating
# through the C library, with the library's own limits).
# Sets FE_BOX2D to the target to link.
set(FE_BOX2D_SOURCE_DIR ${CMAKE_SOURCE_DIR}/third_party/box2d)
if(EXISTS ${FE_BOX2D_SOURCE_DIR}/src/common/b2_settings.cpp)
  file(GLOB_RECURSE fe_box2d_sources CONFIGURE_DEPENDS ${FE_BOX2D_SOURCE_DIR}/src/*.cpp)
  list(REMOVE_ITEM fe_box2d_sources ${FE_BOX2D_SOURCE_DIR}/src/dynamics/b2_island.cpp)
  set(fe_box2d_island ${CMAKE_SOURCE_DIR}/cmake/box2d/b2_island_limits.cpp)
  add_library(fe_box2d STATIC ${fe_box2d_sources} ${fe_box2d_island})
  # Its limits stay out of the other sources of a batch.
  set_source_files_properties(${fe_box2d_island} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(fe_box2d SYSTEM PUBLIC ${FE_BOX2D_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/src/objects/physics/box2d)
  target_include_directories(fe_box2d PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_include_directories(fe_box2d PRIVATE ${FE_BOX2D_SOURCE_DIR}/src)
  target_compile_definitions(fe_box2d PUBLIC B2_USER_SETTINGS)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(fe_box2d PRIVATE -w)
  # In batches like the subsystems (its files share most of their headers
  # and no file-local names): a fraction of the compile time.
  if(FE_SANITIZE OR FE_TSAN OR FE_UNITY)
    set_target_properties(fe_box2d PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
  target_link_libraries(fe_box2d PUBLIC core)
  set(FE_BOX2D fe_box2d)
  set(FE_BOX2D_KIT_ALLOCATOR 1)
else()
  find_package(box2d REQUIRED)
  set(FE_BOX2D box2d::box2d)
  set(FE_BOX2D_KIT_ALLOCATOR 0)
  message(WARNING "Box2D sources missing (run scripts/setup): using the installed library, which allocates "
                  "through the C library and holds bodies to its own limits, 60 units and about 47 radians a "
                  "second at the game's fixed step, not the game's 200 units and 250 radians")
endif()
