# SPDX-License-Identifier: MIT
# Sanitizer builds, each configured in a build folder of its own (scripts/sanitize.sh,
# scripts/tsan.sh, scripts/fuzz.sh):
#   -DBRELVON_SANITIZE=address  AddressSanitizer and UndefinedBehaviorSanitizer, every report
#                               fatal, with libFuzzer's coverage instrumentation so that the
#                               targets in tests/fuzz are built as fuzzers over instrumented code
#   -DBRELVON_SANITIZE=thread   ThreadSanitizer
# Both need clang. An empty value (the default) builds plainly.
set(BRELVON_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address or thread")
set_property(CACHE BRELVON_SANITIZE PROPERTY STRINGS "" address thread)

if(BRELVON_SANITIZE STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BRELVON_SANITIZE needs clang (CC=clang CXX=clang++)")
endif()

if(BRELVON_SANITIZE STREQUAL "address")
  # Not "function": an automation object's table is called through its base interface's types
  # (a _Stage entry as an AutDispatch one), the binary standard's layout, which that check reports.
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all)
  add_compile_options(-fsanitize=fuzzer-no-link)
elseif(BRELVON_SANITIZE STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "BRELVON_SANITIZE must be empty, address or thread, not ${BRELVON_SANITIZE}")
endif()
add_compile_options(${sanitizer_flags} -fno-omit-frame-pointer)
add_link_options(${sanitizer_flags})

# clang links the sanitizer runtime into executables only; a shared library finds it there at
# load time. Its references to the runtime must stay open at link time, whatever -z defs the
# library's own target asks for: the rule's tail comes last on the command line and wins.
string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
string(APPEND CMAKE_C_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")

find_program(LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/tests/sanitizers/llvm-symbolizer.in
               ${CMAKE_BINARY_DIR}/llvm-symbolizer-brelvon @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
