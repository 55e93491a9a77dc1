# Pieces of the Windows cross build that Debian ships only for the build machine.

# nlohmann json is header-only: expose just its folder, not the rest of the host's /usr/include.
set(zv_nlohmann_dir ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${zv_nlohmann_dir})
if(NOT EXISTS ${zv_nlohmann_dir}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${zv_nlohmann_dir}/nlohmann SYMBOLIC)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${zv_nlohmann_dir})\n"
  "endif()\n")
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfigVersion.cmake
  "set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "" FORCE)

# GoogleTest built from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
