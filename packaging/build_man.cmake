# Renders one scdoc manual page at build time: fills in the install paths, runs
# scdoc, then compresses the page as Debian wants it (gzip -9n: no name, no time).
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=page.1.scd -DPAGE=page.1.gz -DRELEASE_EPOCH=...
#         -DHXWWAN_MAN_PREFIX=/usr -DHXWWAN_INSTALL_PLUGIN_DIR=... -DCMAKE_INSTALL_LIBEXECDIR=...
#         -DCMAKE_INSTALL_DOCDIR=... -P build_man.cmake
# The page's date is that of SOURCE_DATE_EPOCH where the build's environment sets
# it, else RELEASE_EPOCH (the changelog's latest entry), never the day of the build.
foreach(var SCDOC GZIP SOURCE PAGE RELEASE_EPOCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_man.cmake: ${var} not given")
  endif()
endforeach()
set(epoch ${RELEASE_EPOCH})
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "build_man.cmake: the page date '${epoch}' is no count of seconds (SOURCE_DATE_EPOCH?)")
endif()

file(READ ${SOURCE} text)
string(CONFIGURE "${text}" text @ONLY)
string(REGEX REPLACE "\\.gz$" "" roff ${PAGE})
set(filled ${roff}.scd)
file(WRITE ${filled} "${text}")

set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # scdoc dates the page by it
execute_process(COMMAND ${SCDOC} INPUT_FILE ${filled} OUTPUT_FILE ${roff}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${err}")
endif()
execute_process(COMMAND ${GZIP} -9nc ${roff} OUTPUT_FILE ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${roff}")
endif()
