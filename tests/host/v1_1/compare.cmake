# SPDX-License-Identifier: MIT
# Runs the 1.1-built caller and the current one; their printed settings, codes and
# output bytes must agree line for line.
foreach(p OLD NEW)
  execute_process(COMMAND ${${p}} RESULT_VARIABLE rc OUTPUT_VARIABLE out_${p}
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${${p}} failed (${rc}): ${err}\n${out_${p}}")
  endif()
endforeach()
string(REGEX MATCH "^[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n" head "${out_OLD}")
message(STATUS "1.1 caller against this library:\n${head}")
if(NOT out_OLD STREQUAL out_NEW)
  file(WRITE ${DIR}/caller_1_1.txt "${out_OLD}")
  file(WRITE ${DIR}/caller_current.txt "${out_NEW}")
  message(FATAL_ERROR "the 1.1 caller's results differ from the current caller's: "
                      "diff ${DIR}/caller_1_1.txt ${DIR}/caller_current.txt")
endif()
