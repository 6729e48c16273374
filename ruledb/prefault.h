// Page tables for the code and constants every check reads, set up at load:
// a process's first check would otherwise take a page fault for each code
// or table page of the library, the scanner and the pattern library it
// touches first.
#pragma once

namespace tavo {

// Populates the page tables of the read-only segments (code and constant
// tables) of the objects that hold this library, Hyperscan and PCRE (pages already in the page cache:
// no reading, no private copies). Only advice: a kernel without the request
// leaves everything as it was. Once per process (a forked child does it
// again); later calls return at once.
void prefault_check_code();

}  // namespace tavo
