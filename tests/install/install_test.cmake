# The install and the uninstall as a packager and a user meet them:
#   1. a staged install (DESTDIR) of the component adrfix places the program,
#      the man page and the documentation where GNUInstallDirs puts them,
#      nothing else, and records DESTDIR, the prefix and each file;
#   2. `make uninstall` without DESTDIR removes the staged files, not a file
#      of the same name under the real prefix that the install never placed;
#   3. it refuses, removing nothing, a DESTDIR or PREFIX that differs from
#      the recorded one, and a listed file that changed since;
#   4. a configure with BUILD_TESTING=OFF and CI=true in the environment
#      has the program alone and no -Werror.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P install_test.cmake
# The build's own install_record.txt (from a real `make install`) is put
# aside and restored, so that a later uninstall still finds it.
string(RANDOM LENGTH 8 tag)
set(work "/tmp/adrfix-install-test-${tag}")
set(destdir "${work}/stage")
set(prefix "${work}/real")
set(record "${BUILD_DIR}/install_record.txt")
set(saved "${BUILD_DIR}/install_record.txt.saved-${tag}")

function(fail text)
  file(REMOVE_RECURSE "${work}")
  if(EXISTS "${saved}")
    file(RENAME "${saved}" "${record}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# Every file under `root`, as paths relative to it, sorted.
function(files_under root out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# `make uninstall` of the source tree's Makefile for this build, with the
# extra make arguments; its exit code and output.
function(make_uninstall rc_var output_var)
  execute_process(COMMAND make -s -C "${SOURCE_DIR}" "BUILD=${BUILD_DIR}" uninstall ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

if(EXISTS "${record}")
  file(RENAME "${record}" "${saved}")
endif()

# 1. The staged install.
set(ENV{DESTDIR} "${destdir}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                        --component adrfix
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
unset(ENV{DESTDIR})
if(NOT rc EQUAL 0)
  fail("install failed (${rc}):\n${output}")
endif()
set(root "${destdir}${prefix}")
set(shipped bin/adrfix share/doc/adrfix/CHANGELOG.md share/doc/adrfix/LICENSE
            share/doc/adrfix/README.md share/doc/adrfix/file-format.md share/man/man1/adrfix.1)
files_under("${destdir}" placed)
list(TRANSFORM shipped PREPEND "${prefix}/" OUTPUT_VARIABLE expected)
list(TRANSFORM expected REPLACE "^/" "")
list(SORT expected)
if(NOT placed STREQUAL expected)
  fail("install placed\n  ${placed}\nnot\n  ${expected}")
endif()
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
if(man MATCHES "make_sample")
  fail("the installed man page names make_sample, which is not installed")
endif()
file(STRINGS "${record}" recorded)
list(GET recorded 0 line0)
list(GET recorded 1 line1)
if(NOT line0 STREQUAL "DESTDIR=${destdir}" OR NOT line1 STREQUAL "PREFIX=${prefix}")
  fail("install_record.txt begins with \"${line0}\", \"${line1}\"")
endif()
list(LENGTH recorded lines)
list(LENGTH shipped files)
math(EXPR files "${files} + 2")
if(NOT lines EQUAL files)
  fail("install_record.txt holds ${lines} lines for ${files}:\n${recorded}")
endif()

# 2. Under the real prefix, a file of the same name that another install
#    placed; `make uninstall` alone must leave it.
file(WRITE "${prefix}/bin/adrfix" "another program\n")
# 3. Refusals first: each leaves every file and the record.
file(APPEND "${root}/share/doc/adrfix/LICENSE" "changed\n")
foreach(arguments "DESTDIR=${work}/elsewhere" "PREFIX=/usr/local" "PREFIX=${prefix}")
  make_uninstall(rc output ${arguments})
  files_under("${destdir}" left)
  if(rc EQUAL 0 OR NOT left STREQUAL expected OR NOT EXISTS "${record}")
    fail("uninstall ${arguments} gave ${rc} and left ${left}:\n${output}")
  endif()
endforeach()
if(NOT output MATCHES "LICENSE \\(changed since the install\\)")
  fail("the refused uninstall does not name the changed file:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E copy "${SOURCE_DIR}/LICENSE"
                        "${root}/share/doc/adrfix/LICENSE")

make_uninstall(rc output)
if(NOT rc EQUAL 0)
  fail("uninstall failed (${rc}):\n${output}")
endif()
files_under("${destdir}" left)
if(left)
  fail("uninstall left ${left}")
endif()
if(EXISTS "${root}/share/doc/adrfix" OR EXISTS "${record}")
  fail("uninstall left the directory share/doc/adrfix or the record")
endif()
file(READ "${prefix}/bin/adrfix" other)
if(NOT other STREQUAL "another program\n")
  fail("uninstall without DESTDIR touched ${prefix}/bin/adrfix, which the install never placed")
endif()

# 4. The program alone, and no -Werror from the environment.
set(ENV{CI} "true")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${work}/program-only"
                        -DBUILD_TESTING=OFF -G "Unix Makefiles"
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
unset(ENV{CI})
if(NOT rc EQUAL 0)
  fail("configure with BUILD_TESTING=OFF failed (${rc}):\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${work}/program-only" --target help
                OUTPUT_VARIABLE targets)
foreach(tool make_sample export_keys driver_tests adrfix_slow_commit fuzz_replay_tests)
  if(targets MATCHES "\\.\\.\\. ${tool}\n")
    fail("BUILD_TESTING=OFF builds ${tool}:\n${targets}")
  endif()
endforeach()
if(NOT targets MATCHES "\\.\\.\\. adrfix\n")
  fail("BUILD_TESTING=OFF has no target adrfix:\n${targets}")
endif()
file(STRINGS "${work}/program-only/CMakeCache.txt" werror REGEX "^ADRFIX_WERROR:")
if(NOT werror STREQUAL "ADRFIX_WERROR:BOOL=OFF")
  fail("CI=true in the environment gave ${werror}")
endif()

file(REMOVE_RECURSE "${work}")
if(EXISTS "${saved}")
  file(RENAME "${saved}" "${record}")
endif()
