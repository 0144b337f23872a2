# Regenerates the pictures' data and compares it with the committed copy.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CURVES} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zq_curves failed: ${rc}")
endif()
foreach(name gain_curves lowcut clarity smoothing)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name}.tsv ${DOCS}/${name}.tsv
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "docs/curves/${name}.tsv is stale: run scripts/curves and commit the result")
  endif()
endforeach()
