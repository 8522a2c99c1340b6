# SPDX-License-Identifier: MIT
# The project's one version, from project() above, for every program's --version: link
# brelvon_version and include "brelvon/Version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${CMAKE_BINARY_DIR}/generated/brelvon/Version.h @ONLY)
add_library(brelvon_version INTERFACE)
target_include_directories(brelvon_version INTERFACE $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated>)
