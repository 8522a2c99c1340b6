# SPDX-License-Identifier: MIT
# The platform-free part of the stage library, listed once for every build: the Linux library,
# the Windows COM server and the fuzz targets take their sources from here, each adding only its
# own platform's back (the form, the serial port, the automation surface).
#   BRELVON_PROTOCOL_SOURCES  the controller's command lines, markers and replies (pure)
#   BRELVON_STAGE_SOURCES     those, Stage, the thread's MainForm, the member bindings and the
#                             one call step of both automation surfaces
set(BRELVON_PROTOCOL_SOURCES ${CMAKE_SOURCE_DIR}/dll/ControllerProtocol.cpp)
set(BRELVON_STAGE_SOURCES ${BRELVON_PROTOCOL_SOURCES} ${CMAKE_SOURCE_DIR}/dll/Stage.cpp
                          ${CMAKE_SOURCE_DIR}/dll/StageBindings.cpp
                          ${CMAKE_SOURCE_DIR}/dll/MemberCall.cpp
                          ${CMAKE_SOURCE_DIR}/dll/MainForm.cpp)
#   BRELVON_WIN_SERIAL_SOURCES the serial port front with its Win32 COM device back, for the
#                             Windows library and the tests of its form
set(BRELVON_WIN_SERIAL_SOURCES ${CMAKE_SOURCE_DIR}/platform/serial/LineSettings.cpp
                               ${CMAKE_SOURCE_DIR}/platform/serial/SerialPort.cpp
                               ${CMAKE_SOURCE_DIR}/platform/serial/SerialTrace.cpp
                               ${CMAKE_SOURCE_DIR}/platform/win32/CommDevice.cpp)
