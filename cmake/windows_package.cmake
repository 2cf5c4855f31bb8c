# The Windows programs, the README and the licence, side by side in one
# folder: `cmake --install` puts them at the top of the prefix, and
# `cpack -G ZIP` (the package step of the windows preset) packs them as
# quillmar-<version>-win64.zip. The programs keep their symbols, which
# addr2line needs to turn a failure location into a source line.
install(TARGETS quillmar RUNTIME DESTINATION .)
if(TARGET quillmar-view)
  install(TARGETS quillmar-view RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quillmar developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "top-ten callers bulletin for DOS bulletin-board systems")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME quillmar-${PROJECT_VERSION}-win64)

include(CPack)
