# `cmake --install` into a new prefix: <prefix>/bin holds the six programs, the libraries they
# load and, when the build has the desktop renderer, its module ZelkDesktop.so; <prefix>/Documents
# the installation's README. Run with -DBUILD=<build folder> -DPREFIX=<a new folder> -DDESKTOP=0|1.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE result
                OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(files bin/ZelkServer bin/ZelkConfigApp bin/ZelkEmmcFlash bin/ZelkReg bin/ZelkPhoneSim bin/ZelkRegComponent
    bin/TovikSerialPort.so bin/TovikTCPClient.so bin/TovikPhone.so bin/TovikConfigAgent.so bin/TovikDownloadAgent.so
    bin/DownloadFileList.so bin/ZELKDevMgmt.dll bin/Pellinor.so Documents/README.md)
if(DESKTOP)
  list(APPEND files bin/ZelkDesktop.so)
endif()
foreach(file ${files})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the installation has no ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
