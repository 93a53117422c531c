# The install's last step (install(SCRIPT), component adrfix): writes
# ADRFIX_INSTALL_RECORD with what this install placed, for
# cmake/uninstall.cmake:
#   DESTDIR=<the staging directory, empty for none>
#   PREFIX=<the prefix>
#   <SHA-256> <path under the prefix, without DESTDIR>   (one per file)
# CMAKE_INSTALL_MANIFEST_FILES holds the files installed so far, without
# DESTDIR.
set(destdir "$ENV{DESTDIR}")
set(record "DESTDIR=${destdir}\nPREFIX=${CMAKE_INSTALL_PREFIX}\n")
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(SHA256 "${destdir}${path}" sum)
  string(APPEND record "${sum} ${path}\n")
endforeach()
file(WRITE "${ADRFIX_INSTALL_RECORD}" "${record}")
message(STATUS "Recorded in ${ADRFIX_INSTALL_RECORD}")
