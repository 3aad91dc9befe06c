# `make install`: gives the programs' home directory (QUELM_DEFAULT_HOME, set before this
# script) the example settings as quelm.rc, so that a first run finds the archivers where the
# example names them.  QUELM finds quelm.rc without regard to case, so a settings file in any
# spelling counts and is never touched.  Where the directory cannot be made or written (an
# install without root), it says what to do instead.
set(home "$ENV{DESTDIR}${QUELM_DEFAULT_HOME}")
set(example "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/quelm/quelm.rc.example")

execute_process(COMMAND mkdir -p "${home}" RESULT_VARIABLE made ERROR_QUIET)
set(found "")
if(made EQUAL 0)
  file(GLOB entries RELATIVE "${home}" "${home}/*")
  foreach(entry IN LISTS entries)
    string(TOLOWER "${entry}" lower)
    if(lower STREQUAL "quelm.rc")
      set(found "${entry}")
    endif()
  endforeach()
endif()

if(NOT made EQUAL 0)
  message(STATUS "Not written: ${home}quelm.rc (the directory cannot be made here). "
    "Copy ${example} to quelm.rc in the directory QUELM_HOME names.")
elseif(found)
  message(STATUS "Kept: ${home}${found}")
else()
  execute_process(COMMAND cp "${example}" "${home}quelm.rc.new" RESULT_VARIABLE copied ERROR_QUIET)
  if(copied EQUAL 0)
    file(RENAME "${home}quelm.rc.new" "${home}quelm.rc")
    message(STATUS "Installing: ${home}quelm.rc (the example settings)")
  else()
    file(REMOVE "${home}quelm.rc.new")
    message(STATUS "Not written: ${home}quelm.rc (the directory cannot be written here). "
      "Copy ${example} to quelm.rc in the directory QUELM_HOME names.")
  endif()
endif()
