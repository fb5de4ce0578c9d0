# Runs htmldump and compares what it wrote with the committed expectation,
# byte for byte.
#   TOOL, ARGS (space separated), EXPECTED, OUTPUT, and either
#   INPUT (a file operand), STDIN (a file fed to standard input) or
#   BATCH_IN (a folder for --batch; EXPECTED is then a folder too).
separate_arguments(ARGS)

function(compare produced expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${produced} ${expected}
                  RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    message(FATAL_ERROR "${produced} differs from ${expected}")
  endif()
endfunction()

if(BATCH_IN)
  file(REMOVE_RECURSE ${OUTPUT})
  execute_process(COMMAND ${TOOL} ${ARGS} --batch ${BATCH_IN} ${OUTPUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "htmldump --batch failed: ${status}")
  endif()
  file(GLOB inputs RELATIVE ${BATCH_IN} ${BATCH_IN}/*.html)
  foreach(input ${inputs})
    string(REGEX REPLACE "\\.html$" ".jsonl" name ${input})
    compare(${OUTPUT}/${name} ${EXPECTED}/${name})
  endforeach()
  return()
endif()

get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
if(STDIN)
  execute_process(COMMAND ${TOOL} ${ARGS} INPUT_FILE ${STDIN} OUTPUT_FILE ${OUTPUT}
                  RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${TOOL} ${ARGS} ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "htmldump failed: ${status}")
endif()
compare(${OUTPUT} ${EXPECTED})
