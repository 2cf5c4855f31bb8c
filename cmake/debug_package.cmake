# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# mends the -dbgsym package that CPack's DEB generator makes, as Debian's
# own tools make one.
#
# - CPack lists the debug files in DEBIAN/md5sums under the absolute paths
#   of its staging directory, so dpkg --verify would report every one of
#   them; the sums are made anew, relative to the package's root.
# - The package has no documentation of its own: as Debian's debug
#   packages do, its /usr/share/doc/quillmar-dbgsym is a link to the
#   directory of the package it depends on, which holds the copyright and
#   the changelog.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  get_filename_component(name ${package} NAME)
  string(REGEX REPLACE "_.*" "" debug_package ${name})
  string(REGEX REPLACE "-dbgsym$" "" main_package ${debug_package})
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/mended-${debug_package})
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb -R ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    file(MD5 ${root}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")

  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${main_package} ${root}/usr/share/doc/${debug_package} SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group -b ${root} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
