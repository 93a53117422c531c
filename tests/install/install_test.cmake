# Installs the build into a temporary DESTDIR, checks that the program and
# its man page are where GNUInstallDirs puts them and that the installed
# program runs, then uninstalls and checks that nothing of it is left.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P install_test.cmake
# The build's own install_manifest.txt (from a real `make install`) is put
# aside and restored, so that a later uninstall still finds it.
string(RANDOM LENGTH 8 tag)
set(destdir "/tmp/adrfix-install-test-${tag}")
set(prefix "/opt/adrfix-test")
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(saved "${BUILD_DIR}/install_manifest.txt.saved-${tag}")

function(fail text)
  file(REMOVE_RECURSE "${destdir}")
  if(EXISTS "${saved}")
    file(RENAME "${saved}" "${manifest}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${saved}")
endif()

set(ENV{DESTDIR} "${destdir}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0)
  fail("install failed (${rc}):\n${output}")
endif()

set(root "${destdir}${prefix}")
foreach(path bin/adrfix share/man/man1/adrfix.1 share/doc/adrfix/README.md)
  if(NOT EXISTS "${root}/${path}")
    fail("install did not place ${path} under ${root}:\n${output}")
  endif()
endforeach()
execute_process(COMMAND "${root}/bin/adrfix" --version RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^adrfix [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  fail("the installed program's --version gave ${rc}: ${version}")
endif()
file(READ "${root}/share/man/man1/adrfix.1" man)
string(STRIP "${version}" version)
string(FIND "${man}" "\"${version}\"" at)
if(at EQUAL -1 OR man MATCHES "@PROJECT_VERSION@")
  fail("the installed man page does not carry \"${version}\"")
endif()

file(STRINGS "${manifest}" listed)
foreach(path IN LISTS listed)
  string(FIND "${path}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    fail("install_manifest.txt lists ${path}, outside the prefix")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest}
                        -P "${SOURCE_DIR}/cmake/uninstall.cmake"
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0)
  fail("uninstall failed (${rc}):\n${output}")
endif()
foreach(path IN LISTS listed)
  if(EXISTS "${destdir}${path}")
    fail("uninstall left ${destdir}${path}")
  endif()
endforeach()
if(EXISTS "${root}/share/doc/adrfix")
  fail("uninstall left the empty directory share/doc/adrfix")
endif()

file(REMOVE_RECURSE "${destdir}")
if(EXISTS "${saved}")
  file(RENAME "${saved}" "${manifest}")
endif()
