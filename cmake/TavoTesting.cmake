# tavo_add_test(NAME src... [PRIVATE_MOUNTS])
# Builds a GoogleTest executable from the library's objects. With
# PRIVATE_MOUNTS the test runs under scripts/private-run, inside a private
# mount namespace where the system's fixed directories are empty tmpfs mounts.
function(tavo_add_test name)
  cmake_parse_arguments(ARG "PRIVATE_MOUNTS" "" "" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tavo_objs GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    $<$<BOOL:${TAVO_SANITIZE}>:TAVO_SANITIZE=1>)
  if(ARG_PRIVATE_MOUNTS)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-run $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()
