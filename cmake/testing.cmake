# GoogleTest cross-built from Debian's source, and the helpers that register Windows test
# programs with ctest. Every test runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR) and needs
# the test bed (persistent wineserver, Xvfb); tests marked SERVERS also need the server kit.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -w)
endforeach()

set(QAVO_TESTBED ${CMAKE_BINARY_DIR}/testbed)
add_test(NAME testbed_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/testbed.sh start ${QAVO_TESTBED} ${QAVO_OUT} ${QAVO_TESTBIN})
add_test(NAME testbed_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/testbed.sh stop ${QAVO_TESTBED})
set_tests_properties(testbed_start PROPERTIES FIXTURES_SETUP testbed TIMEOUT 300)
set_tests_properties(testbed_stop PROPERTIES FIXTURES_CLEANUP testbed)
add_test(NAME servers_start COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/servers.py start ${QAVO_TESTBED}/servers)
add_test(NAME servers_stop COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/servers.py stop ${QAVO_TESTBED}/servers)
set_tests_properties(servers_start PROPERTIES FIXTURES_SETUP servers FIXTURES_REQUIRED testbed TIMEOUT 120)
set_tests_properties(servers_stop PROPERTIES FIXTURES_CLEANUP servers)

# File and folder helpers shared by every test program.
add_library(qavo_testfiles STATIC ${CMAKE_SOURCE_DIR}/tests/common/testfiles.cpp)
target_include_directories(qavo_testfiles PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)

# qavo_gtest(name SOURCES ... [LIBS ...] [SERVERS] [DESKTOP] [TIMEOUT s])
# DESKTOP: the test uses what all processes of the prefix share (the clipboard, top-level
# windows found by class or title, the running Qavo.exe); such tests run one at a time.
function(qavo_gtest name)
  cmake_parse_arguments(T "SERVERS;DESKTOP" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qavo_testfiles gtest_main gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QAVO_TESTBIN})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set(fixtures testbed)
  if(T_SERVERS)
    list(APPEND fixtures servers)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QAVO_TESTBED=${QAVO_TESTBED};QAVO_SOURCE=${CMAKE_SOURCE_DIR}")
  if(T_DESKTOP)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
  endif()
endfunction()
