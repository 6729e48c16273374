# tavo_add_test(NAME src... [PRIVATE_MOUNTS] [RULEC] [ALLOC_SHIM])
# Builds a GoogleTest executable from the library's objects.
#  PRIVATE_MOUNTS  the test runs under scripts/private-run, inside a private
#                  mount namespace where the system's fixed directories are
#                  empty tmpfs mounts.
#  RULEC           the test runs the rule compiler: see tavo_use_rulec.
#  ALLOC_SHIM      the program links the allocator shim of tests/support
#                  (alloc_inject.c), which replaces malloc and free; the
#                  sanitizers' allocator does not allow that, so callers
#                  register such tests in plain builds only.
function(tavo_add_test name)
  cmake_parse_arguments(ARG "PRIVATE_MOUNTS;RULEC;ALLOC_SHIM" "" "" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_ALLOC_SHIM)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/alloc_inject.c)
  endif()
  target_link_libraries(${name} PRIVATE tavo_objs GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    $<$<BOOL:${TAVO_SANITIZE}>:TAVO_SANITIZE=1>)
  if(ARG_RULEC)
    tavo_use_rulec(${name})
  endif()
  if(ARG_PRIVATE_MOUNTS)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-run $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

# tavo_use_rulec(TARGET): the one way a test or benchmark program is handed
# the rule compiler: it is built first and its path is the string macro
# TAVO_RULEC_PATH.
function(tavo_use_rulec target)
  add_dependencies(${target} tavo-rulec)
  target_compile_definitions(${target} PRIVATE TAVO_RULEC_PATH="$<TARGET_FILE:tavo-rulec>")
endfunction()

# tavo_add_module_script_test(NAME SCRIPT TIMEOUT [ARGS...])
# A test script that builds the PHP module itself and runs it in real PHP
# processes (web servers, Composer): it runs under scripts/private-run with
# the module's sources, the tavo.pc that clients/php-extension generates
# and the rule compiler as its first three arguments, then ARGS. Exit
# status 77 is a skip (not root, a program or package missing).
function(tavo_add_module_script_test name script timeout)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-run ${script}
            ${CMAKE_SOURCE_DIR}/clients/php-extension ${CMAKE_BINARY_DIR}/clients/php-extension/pkgconfig
            $<TARGET_FILE:tavo-rulec> ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
endfunction()
