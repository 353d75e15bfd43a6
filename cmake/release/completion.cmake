# cmake -DOGT=<ogt> -DSHELL=<bash|zsh|fish> -DOUTPUT=<file> -P completion.cmake
# Writes ogt's completion script for one shell, as ogt itself makes it from its command table.
execute_process(COMMAND ${OGT} --completions ${SHELL} OUTPUT_VARIABLE script RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR script STREQUAL "")
    message(FATAL_ERROR "ogt --completions ${SHELL} failed (${rc})")
endif()
file(WRITE ${OUTPUT} "${script}")
