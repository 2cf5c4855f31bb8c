# The Windows program's tests under Wine, and the end-to-end tests of
# quillmar.exe. The end-to-end tests are the ones of the POSIX program
# (src/testing/e2e_harness.cc starts the program and captures what it does),
# built for the build machine: the harness starts quillmar.exe through Wine
# and the tests hand it their paths in Windows form.
#
# In the Windows cross build (cmake/mingw-w64.cmake) they are built for the
# build machine in <build>/wine-e2e and listed with the Windows tests. In a
# build for the build machine itself, QUILLMAR_WINDOWS_EXE names the
# quillmar.exe to test.
set(QUILLMAR_WINDOWS_EXE "" CACHE FILEPATH
    "A quillmar.exe to run the end-to-end tests against under Wine")
set(QUILLMAR_WINDOWS_ADDR2LINE "" CACHE FILEPATH
    "The addr2line of the toolchain that built QUILLMAR_WINDOWS_EXE")
set(QUILLMAR_WINDOWS_OBJDUMP "" CACHE FILEPATH
    "The objdump of the toolchain that built QUILLMAR_WINDOWS_EXE")

if(WIN32 AND CMAKE_CROSSCOMPILING)
  if(NOT QUILLMAR_WINE)
    message(STATUS "Wine not found: the Windows tests are built but not run")
    return()
  endif()

  # Before ctest lists the tests, the Wine server of the test prefix is
  # started afresh, to stay up 10 seconds past its last program, and Wine's
  # background programs with it (the first run makes the prefix). Started by
  # a test instead, those programs would hold that test's output pipes, and
  # ctest would wait for them to end after every test that runs alone.
  find_program(QUILLMAR_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
               DOC "Wine's server, kept up while the tests run")
  if(QUILLMAR_WINESERVER)
    set(QUILLMAR_WINE_START ${PROJECT_BINARY_DIR}/wine_start.cmake)
    set(env "[==[${CMAKE_COMMAND}]==] -E env [==[WINEPREFIX=${QUILLMAR_WINEPREFIX}]==] WINEDEBUG=-all")
    set(quiet "OUTPUT_FILE /dev/null ERROR_FILE /dev/null")
    file(WRITE ${QUILLMAR_WINE_START}
      "execute_process(COMMAND ${env} [==[${QUILLMAR_WINESERVER}]==] -k ${quiet})\n"
      "execute_process(COMMAND ${env} [==[${QUILLMAR_WINESERVER}]==] -p10 ${quiet})\n"
      "execute_process(COMMAND ${env} [==[${QUILLMAR_WINE}]==] wineboot ${quiet})\n")
    get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
    set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${QUILLMAR_WINE_START} ${includes})
  endif()

  include(ExternalProject)
  set(QUILLMAR_WINE_E2E_DIR ${PROJECT_BINARY_DIR}/wine-e2e)
  ExternalProject_Add(quillmar_wine_e2e_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QUILLMAR_WINE_E2E_DIR}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DQUILLMAR_WINDOWS_EXE=$<TARGET_FILE:quillmar>
      -DQUILLMAR_WINDOWS_ADDR2LINE=${CMAKE_ADDR2LINE}
      -DQUILLMAR_WINDOWS_OBJDUMP=${CMAKE_OBJDUMP}
      -DQUILLMAR_WINE=${QUILLMAR_WINE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target quillmar_wine_e2e_tests
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    DEPENDS quillmar)
  add_executable(quillmar_wine_e2e_tests IMPORTED)
  set_target_properties(quillmar_wine_e2e_tests PROPERTIES
    IMPORTED_LOCATION ${QUILLMAR_WINE_E2E_DIR}/quillmar_wine_e2e_tests
    CROSSCOMPILING_EMULATOR "")
  gtest_discover_tests(quillmar_wine_e2e_tests DISCOVERY_TIMEOUT 60
    TEST_PREFIX "wine."
    PROPERTIES ENVIRONMENT "WINEPREFIX=${QUILLMAR_WINEPREFIX}")
elseif(NOT WIN32 AND QUILLMAR_WINDOWS_EXE)
  find_program(QUILLMAR_WINE NAMES wine64 wine PATHS /usr/lib/wine
               DOC "Wine, to run the Windows program")
  if(NOT QUILLMAR_WINE)
    message(FATAL_ERROR "QUILLMAR_WINDOWS_EXE is set, but Wine is not found")
  endif()
  # The name mapping of the POSIX host (src/platform/host_path_e2e_test.cc)
  # is not the Windows one; win32_e2e_test.cc tests that instead.
  add_executable(quillmar_wine_e2e_tests
    src/bulletin/bulletin_e2e_test.cc
    src/failure/failure_location_e2e_test.cc
    src/platform/win32_e2e_test.cc
    src/run/help_e2e_test.cc
    src/run/quillmar_e2e_test.cc)
  target_link_libraries(quillmar_wine_e2e_tests PRIVATE
    quillmar_testing quillmar_program_under_test GTest::gtest GTest::gtest_main)
  target_compile_definitions(quillmar_wine_e2e_tests PRIVATE
    QUILLMAR_BINARY="${QUILLMAR_WINDOWS_EXE}"
    QUILLMAR_EMULATOR="${QUILLMAR_WINE}"
    QUILLMAR_STATIC_BINARY=0
    QUILLMAR_ADDR2LINE="${QUILLMAR_WINDOWS_ADDR2LINE}"
    QUILLMAR_OBJDUMP="${QUILLMAR_WINDOWS_OBJDUMP}"
    QUILLMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(quillmar_wine_e2e_tests DISCOVERY_TIMEOUT 60
    TEST_PREFIX "wine.")
endif()
