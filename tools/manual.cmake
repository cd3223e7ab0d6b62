# Writes what `TOOL OPTION` prints to OUT (the build's manual page and bash
# completion), and fails the build when the tool fails.
execute_process(COMMAND ${TOOL} ${OPTION} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(rc)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "${TOOL} ${OPTION} failed: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
