# Runs groff on the manual: ms macros, tables, PDF out; a failure or a warning fails the build.
# It runs in WORKDIR, where the generated parts (names.ms, parameters.ms) and the pictures'
# PDFs (pictures/) lie, so the source names them relative to it.
execute_process(
  COMMAND ${GROFF} -ms -t -Tpdf -ww ${SOURCE}
  WORKING_DIRECTORY ${WORKDIR}
  OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE messages
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR messages)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "groff could not typeset ${SOURCE}: ${messages}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
