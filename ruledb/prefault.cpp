// Finds the objects by the address of a function in each and asks the
// kernel (MADV_POPULATE_READ) to map their read-only segments now: the code
// and the constant tables beside it (PCRE's character and opcode tables are
// read by the first pattern match of a process, one page fault each when
// left to the check).

#include "ruledb/prefault.h"

#include <hs/hs.h>
#include <link.h>
#include <pcre.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "context/queue_buffer.h"
#include "tavo.h"

namespace tavo {

namespace {

struct wanted_objects {
  uintptr_t addresses[3];  // one function of each object
  size_t page;
};

// Populates the segments of obj that are not writable (code, constants,
// read-only relocated data) when it holds one of the wanted addresses.
// Writable segments are left alone: mapping them for reading only would
// still fault on the first write, and writing them would give this process
// private copies of pages other processes share.
int populate_if_wanted(struct dl_phdr_info *obj, size_t, void *data) {
  const auto *want = static_cast<const wanted_objects *>(data);
  bool holds = false;
  for (int i = 0; i < obj->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr) &seg = obj->dlpi_phdr[i];
    if (seg.p_type != PT_LOAD) continue;
    const uintptr_t from = obj->dlpi_addr + seg.p_vaddr;
    for (uintptr_t a : want->addresses) holds = holds || (a >= from && a - from < seg.p_memsz);
  }
  if (!holds) return 0;
  for (int i = 0; i < obj->dlpi_phnum; ++i) {
    const ElfW(Phdr) &seg = obj->dlpi_phdr[i];
    if (seg.p_type != PT_LOAD || (seg.p_flags & PF_W) != 0) continue;
    const uintptr_t from = (obj->dlpi_addr + seg.p_vaddr) & ~(want->page - 1);
    const uintptr_t to = obj->dlpi_addr + seg.p_vaddr + seg.p_memsz;
#ifdef MADV_POPULATE_READ
    (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_READ);
#endif
  }
  return 0;
}

// The process that populated last: a child of a process that loaded maps
// its code anew (fork copies no page tables of file mappings).
pid_t g_done_by = 0;

// Writes every page of the n bytes at p with what it holds, so that the
// first check finds them private to this process and mapped.
void touch_for_write(void *p, size_t n, size_t page) {
  auto *bytes = static_cast<volatile unsigned char *>(p);
  for (size_t i = 0; i < n; i += page) bytes[i] = bytes[i];
  if (n > 0) bytes[n - 1] = bytes[n - 1];
}

}  // namespace

void prefault_check_code() {
  const pid_t self = getpid();
  if (g_done_by == self) return;
  g_done_by = self;
  wanted_objects want = {
      .addresses = {reinterpret_cast<uintptr_t>(&tavo_make_global_copy),
                    reinterpret_cast<uintptr_t>(&hs_scan), reinterpret_cast<uintptr_t>(&pcre_exec)},
      .page = static_cast<size_t>(sysconf(_SC_PAGESIZE)),
  };
  dl_iterate_phdr(populate_if_wanted, &want);
  // The request's state that every check and request start writes: the
  // current script, the parameter slots and the operation history.
  touch_for_write(&g_script, sizeof g_script, want.page);
  touch_for_write(&g_params, sizeof g_params, want.page);
  touch_for_write(&g_queue, sizeof g_queue, want.page);
}

}  // namespace tavo
