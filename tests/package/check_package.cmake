# Installs the built library into a scratch prefix, checks that every header
# went below include/DataStorage/, runs the installed dstool (which must find
# the installed library by itself) and finds its manual page and bash
# completion, then configures, builds and runs a small
# project that finds the library with find_package. A cross build for
# Windows (EMULATOR set: Wine) runs the installed dstool.exe through the
# emulator, which must find the library's and the compiler's DLLs beside it,
# and builds no consumer.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
# Nothing but the DataStorage folder in include/: a generic top-level name
# (suite/, ...) would collide with the user's other packages.
file(GLOB installed_includes RELATIVE ${WORK_DIR}/prefix/include ${WORK_DIR}/prefix/include/*)
if(NOT installed_includes STREQUAL "DataStorage")
  message(FATAL_ERROR "include/ holds [${installed_includes}], not only the DataStorage folder")
endif()
if(NOT EXISTS ${WORK_DIR}/prefix/include/DataStorage/DataStorage/DataStorage.h)
  message(FATAL_ERROR "the umbrella header is not installed")
endif()
if(CHECK_TOOL AND EMULATOR)
  execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/prefix/bin/dstool.exe --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc OR NOT out MATCHES "^dstool [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "the installed dstool.exe does not start (exit ${rc}): ${out}${err}")
  endif()
  return()
elseif(CHECK_TOOL)
  # No LD_LIBRARY_PATH: the installed program finds its library through its
  # run path alone.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/prefix/bin/dstool --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc OR NOT out MATCHES "^dstool [0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "the installed dstool does not start (exit ${rc}): ${out}${err}")
  endif()
  # Its manual page and bash completion, where man and bash-completion look.
  file(READ ${WORK_DIR}/prefix/share/man/man1/dstool.1 manual)
  if(NOT manual MATCHES "\\.TH DSTOOL 1" OR NOT manual MATCHES "\\.SS \"import\"")
    message(FATAL_ERROR "share/man/man1/dstool.1 is no manual page of dstool")
  endif()
  file(READ ${WORK_DIR}/prefix/share/bash-completion/completions/dstool completion)
  if(NOT completion MATCHES "complete [^\n]* -F _dstool dstool")
    message(FATAL_ERROR "share/bash-completion/completions/dstool completes no dstool")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${WORK_DIR}/build
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "the consumer failed: ${out}")
endif()
