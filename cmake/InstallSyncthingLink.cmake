# Install step: links the syncthing found at configure time in beside the installed agent.
# Given ZV_SYNCTHING (its path) and ZV_BINDIR; runs with the install's prefix and DESTDIR.
set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZV_BINDIR}/syncthing")
if(EXISTS "${link}")
  file(REAL_PATH "${link}" here)
  file(REAL_PATH "${ZV_SYNCTHING}" found)
  if(here STREQUAL found)
    # Already that syncthing (the prefix /usr holds Debian's own): replacing it would lose it.
    return()
  endif()
  if(NOT IS_SYMLINK "${link}")
    message(STATUS "Keeping the syncthing already installed: ${link}")
    return()
  endif()
endif()
message(STATUS "Linking: ${link} -> ${ZV_SYNCTHING}")
file(REMOVE "${link}")
file(CREATE_LINK "${ZV_SYNCTHING}" "${link}" SYMBOLIC)
