// The mapped file's release, shared by the loaders that restore a mapped
// rules dump.
#pragma once

// Releases a region returned by brp_restore_mmap_dump: unmaps the file
// mapping that starts 32 bytes before it (data offset + data size bytes,
// read from the header there). A null region does nothing. Not exported:
// callers receive it through brp_restore_mmap_dump's out-parameter.
extern "C" void mmapdumpfile_free(void *region);
