# The Windows tests, run under Wine on the Linux machine that cross-builds
# them.
#
# Every Windows program of the tests runs in a Wine prefix of the build's
# own, wine/prefixe, which the first program makes (about seven seconds).
# One Wine server serves the whole test run: a server that is shutting down
# refuses the next program, so the launcher starts a persistent one
# (wineserver -p) whenever none runs, and the test wine.arreter, the cleanup
# of the fixture "wine" that every Windows test requires, ends it after the
# last of them. The server and its session's programs get no descriptor of
# the caller's: they would otherwise hold ctest's pipe open, and the test
# that started them would never end.
# Debian's wine64 puts them in /usr/lib/wine; the wine package, only a
# recommendation, would put links to them in /usr/bin.
foreach(programme wine64 wineserver)
  string(TOUPPER ${programme} variable)
  find_program(TARVEL_${variable} ${programme} PATHS /usr/lib/wine
    NO_DEFAULT_PATH)
  find_program(TARVEL_${variable} ${programme})
endforeach()
find_program(TARVEL_SCRIPT script)
if(NOT TARVEL_WINE64 OR NOT TARVEL_WINESERVER OR NOT TARVEL_SCRIPT)
  message(FATAL_ERROR
    "The Windows tests run under Wine, in a terminal that script makes: "
    "apt-get install wine64 bsdutils")
endif()

set(TARVEL_PREFIXE_WINE ${CMAKE_BINARY_DIR}/wine/prefixe)
foreach(outil lancer console arreter)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-${outil}.in
    ${CMAKE_BINARY_DIR}/wine/${outil} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# Every Windows program of the tests, the test discovery included, runs
# through the launcher; those that need a console through wine/console.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine/lancer)
set(TARVEL_EMULATEUR_CONSOLE ${CMAKE_BINARY_DIR}/wine/console)

# Wine shows the machine's root directory as drive Z:, so that a Windows
# program finds the built game there.
set(TARVEL_DISQUE_HOTE "Z:")

add_test(NAME wine.arreter COMMAND ${CMAKE_BINARY_DIR}/wine/arreter)
set_tests_properties(wine.arreter PROPERTIES FIXTURES_CLEANUP wine)
