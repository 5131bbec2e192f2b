# The shipped executable without any display: the shell cannot start, so the process must end
# with status 101 and the fatal message, before any window exists.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${HOST_EXE} --ignored-argument
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 101)
  message(FATAL_ERROR "exit status ${status}, expected 101; stderr: ${err}")
endif()
string(FIND "${err}" "error while running quenra client application: failed to initialize GTK: cannot open display\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "missing the fatal message; stderr: ${err}")
endif()
