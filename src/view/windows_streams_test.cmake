# A test of the Windows viewer's standard streams: a bulletin piped in with
# CR LF line ends and a byte 26, which a text-mode stream takes for the end
# of the file, comes out as a page whole, with the page's own LF line ends.
#
#   cmake "-DVIEWER=emulator|...|quillmar-view.exe" -DWORK_DIR=... -P windows_streams_test.cmake
string(REPLACE "|" ";" VIEWER "${VIEWER}")
string(ASCII 26 substitute)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/streams.bbs "@X07first\r\nsecond${substitute}third\r\n")
execute_process(COMMAND ${VIEWER} --html - -
  INPUT_FILE ${WORK_DIR}/streams.bbs
  OUTPUT_VARIABLE page
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "quillmar-view exited with ${result}")
endif()
string(FIND "${page}" "second→third" whole)
if(whole LESS 0)
  message(FATAL_ERROR "the page lost what follows byte 26:\n${page}")
endif()
string(FIND "${page}" "\r" cr)
if(NOT cr LESS 0)
  message(FATAL_ERROR "standard output turned the page's LF into CR LF")
endif()
