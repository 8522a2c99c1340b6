# SPDX-License-Identifier: MIT
# cmake -DSOURCE=<tree> -DMISSING=<relative path> -DWORK=<folder> -P ConfigureWithout.cmake
# Copies the tracked files of SOURCE into WORK without MISSING, configures the copy and passes
# only if the configure fails and names the missing file.
execute_process(COMMAND git -C ${SOURCE} ls-files --cached --others --exclude-standard
                OUTPUT_VARIABLE files RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "cannot list the files of ${SOURCE} with git")
endif()
file(REMOVE_RECURSE ${WORK})
string(REPLACE "\n" ";" files "${files}")
foreach(file ${files})
  if(NOT file STREQUAL MISSING AND EXISTS ${SOURCE}/${file})
    get_filename_component(folder ${WORK}/src/${file} DIRECTORY)
    file(COPY ${SOURCE}/${file} DESTINATION ${folder})
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
get_filename_component(name ${MISSING} NAME)
get_filename_component(folder ${MISSING} DIRECTORY)
file(REMOVE_RECURSE ${WORK})
if(configured EQUAL 0)
  message(FATAL_ERROR "the configure succeeded without ${MISSING}:\n${out}")
endif()
# A missing folder file is named by its folder, a missing source by its own name.
if(NOT err MATCHES "${name}" AND NOT err MATCHES "${folder}")
  message(FATAL_ERROR "the configure failed without naming ${MISSING}:\n${err}")
endif()
message(STATUS "the configure failed without ${MISSING}, as it must")
