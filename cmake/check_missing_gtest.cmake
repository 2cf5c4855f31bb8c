# A test of the configure step on a machine without GoogleTest: with the
# tests on it must stop with a message that names the package and the way
# to configure without the tests.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_missing_gtest.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}
    -DQUILLMAR_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE ${WORK_DIR})
if(result EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest succeeded:\n${output}")
endif()
# CMake wraps the message's lines; join them before looking.
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
foreach(needed "apt-get install libgtest-dev" "-DQUILLMAR_TESTS=OFF")
  string(FIND "${flat}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the message lacks '${needed}':\n${output}")
  endif()
endforeach()
