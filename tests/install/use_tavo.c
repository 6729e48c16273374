/* A program of a library user: built against an installed tree only, with
 * the flags pkg-config or the CMake package give. Prints the checksum of
 * "abc" from the library (0x864982e2). */
#include <stdio.h>

#include <tavo.h>

int main(void) {
  printf("%08x\n", (unsigned)tavo_env_gencrc("abc"));
  return 0;
}
