# SPDX-License-Identifier: MIT
# Runs widl and shows what it says; with WERROR set, anything it says fails the build, as the
# compilers' warnings do.
#   cmake -DWIDL=widl -DARGS="-t|-o|out.tlb|in.idl" -DWERROR=ON -P RunWidl.cmake
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${WIDL} ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(out)
  message("${out}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "widl failed (${status})")
endif()
if(WERROR AND out)
  message(FATAL_ERROR "widl warned; the build treats warnings as errors")
endif()
