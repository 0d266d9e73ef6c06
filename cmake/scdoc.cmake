# SPDX-License-Identifier: LGPL-2.1-or-later
# cmake -DSCDOC=... -DINPUT=page.scd -DOUTPUT=page -P scdoc.cmake: scdoc
# reads its source on standard input.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "scdoc failed on ${INPUT}")
endif()
