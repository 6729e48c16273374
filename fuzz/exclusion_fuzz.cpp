// Fuzz target "exclusion": loading the compiled exclusion pattern
// (tavo_load_exclude_list) and checking parameter values against it
// (tavo_check_exclude_list). The file's path is fixed, so this target runs
// only inside the private mount namespace of scripts/private-run.
//
// The loaded bytes are used as a PCRE compiled image without compiling;
// PCRE trusts an image's body (its opcodes) completely and offers no way to
// validate one, so the loader checks what can be checked (the header
// against the file length) and the body is the producer's responsibility.
// The target therefore fuzzes what the loader is responsible for:
//
// Input: one mode byte, then
//   mode bit 0 clear (image check): a length-prefixed header part that
//     overwrites the start of one of the known good images compiled at
//     start — only the header fields the loader judges (magic, recorded
//     size, name table offset, entry size and count, table pointer and
//     padding); the options, flags, limits and counts that PCRE keeps for
//     itself are, like the opcodes, the producer's and stay as compiled — a byte choosing that image, a byte that cuts the file short
//     (0..127 bytes) or lengthens it (128..255: 1..128 zero bytes), a byte
//     choosing the current script, then up to 11 parameter values separated
//     by newlines. The file is loaded and, whatever was loaded, the values
//     are checked.
//   mode bit 0 set (raw file): a length-prefixed part written as the file
//     as it is, loaded and released; no check runs, because a damaged body
//     is outside what the loader can judge.
#include <pcre.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exclusion/exclude_list.h"
#include "exclusion/paths.h"
#include "fuzz/exclusion_patterns.h"
#include "fuzz/fuzz_support.h"
#include "tavo.h"

namespace {

const char *const kScripts[] = {
    "/usr/share/tavo-php-opts/site/index.php", "index.php", "/x.php", "",
};

std::vector<std::string> g_images;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::require_private_mounts();
  for (const char *p : fuzz::kExclusionPatterns) {
    const char *error = nullptr;
    int offset = 0;
    pcre *re = pcre_compile(p, 0, &error, &offset, nullptr);
    size_t size = 0;
    if (re == nullptr || pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) != 0) abort();
    g_images.emplace_back(reinterpret_cast<const char *>(re), size);
    pcre_free(re);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Splitter in(data, size);
  uint8_t mode = in.byte();
  std::string file;
  if (mode & 1) {
    file = std::string(in.part());
  } else {
    std::string_view header = in.part();
    file = g_images[in.byte() % g_images.size()];
    const std::string good = file;
    memcpy(file.data(), header.data(), std::min(header.size(), file.size()));
    // Bytes 8..33 and 40..47: options, flags, limits, first and required
    // characters, look-behind, bracket and back-reference counts, ref count.
    for (size_t i = 8; i < 48 && i < file.size(); ++i) {
      if (i < 34 || i >= 40) file[i] = good[i];
    }
    uint8_t adjust = in.byte();
    if (adjust < 128) {
      file.resize(file.size() > adjust ? file.size() - adjust : 0);
    } else {
      file.append(adjust - 127u, '\0');
    }
  }
  fuzz::write_file(tavo::kCompiledPatternPath, file.data(), file.size());
  stat_rgx_time = {0, 0};  // the file is always newer than what was loaded
  tavo_load_exclude_list(nullptr);
  if ((mode & 1) == 0) {
    tavo_set_cur_php_fname(kScripts[in.byte() % 4], nullptr, 1);
    tavo_free_func_params_new();
    std::string_view values = in.rest();
    for (int n = 0; n < 11 && !values.empty(); ++n) {
      size_t nl = values.find('\n');
      std::string_view v = values.substr(0, nl);
      tavo_add_func_param_new(v.data(), v.size());
      values = nl == std::string_view::npos ? std::string_view() : values.substr(nl + 1);
    }
    if (tavo::loaded_exclude_pattern() != nullptr) fuzz::note("loaded");
    int r = tavo_check_exclude_list();
    if (r == 1) fuzz::note("excluded");
    if (r != 0 && r != 1) abort();
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
  }
  tavo_free_exclude_list();
  return 0;
}
