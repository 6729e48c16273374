// Installing a rule set by staging, checking and renaming (see install.h).
#include "tools/rulec/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ruledb/paths.h"
#include "tavo.h"
#include "tools/rulec/compile.h"
#include "tools/rulec/source.h"

namespace rulec {

namespace fs = std::filesystem;

namespace {

constexpr char kScriptDirName[] = "phpmorvel.compiled.rules";
constexpr char kMalwareDirName[] = "malware";

std::runtime_error failure(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// root + an absolute fixed path.
std::string under_root(const std::string &root, const std::string &path) {
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// The staging directory and everything left in it go when this does.
struct Staging {
  explicit Staging(const std::string &opts_dir) {
    std::string tmpl = opts_dir + "/.tavo-install.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw failure(tmpl);
    dir = tmpl;
  }
  ~Staging() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;
  std::string dir;
};

// The exclusive lock readers of the rules dump wait on; held while the
// files are renamed into place, released when this goes.
struct WriteLock {
  explicit WriteLock(const std::string &path) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw failure(path);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        int e = errno;
        ::close(fd);
        errno = e;
        throw failure(path + ": lock");
      }
    }
  }
  ~WriteLock() { ::close(fd); }
  WriteLock(const WriteLock &) = delete;
  WriteLock &operator=(const WriteLock &) = delete;
  int fd;
};

bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The place of a file in the rename order (lower first); see install.h.
int rename_rank(const std::string &rel) {
  const std::string name = fs::path(rel).filename().string();
  if (rel.rfind(std::string(kMalwareDirName) + "/", 0) == 0) return 0;
  if (rel.rfind(std::string(kScriptDirName) + "/", 0) == 0) {
    if (name == "autorules.slist") return 2;
    if (name == "autorules.slistdump") return 3;
    return 1;
  }
  if (name == ".rules") return 5;
  if (name == ".rulesdump") return 6;
  if (name == ".rules.v2") return 7;
  return 4;  // whitelists
}

// Maps a prepared dump as a loader would. An address already taken in this
// process is no fault of the file (the loaders then use the dump file); the
// file was decoded from its bytes anyway.
void check_prepared(const std::string &path) {
  void (*release)(void *) = nullptr;
  void *region = brp_restore_mmap_dump(path.c_str(), &release);
  if (region == nullptr) return;
  bool sound = brp_get_region_size(region) != 0;
  release(region);
  if (!sound) throw std::runtime_error(path + ": prepared dump maps to no region");
}

// The library's own loader must take the pattern database: it validates
// the header, every table and every compiled database.
void check_pattern_db(const std::string &path) {
  tavo_pd_set_v2_database_paths(path.c_str(), path.c_str());
  int loaded = tavo_pd_database_init();
  tavo_pd_database_deinit();
  tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
  if (loaded != 1) throw std::runtime_error(path + ": the library refuses this pattern database");
}

// Reads back every staged file; throws naming the first that fails.
void check_staged(const std::string &dir, const std::vector<std::string> &files) {
  for (const std::string &rel : files) {
    const std::string path = dir + "/" + rel;
    if (rename_rank(rel) == 0) continue;  // danger marks are empty files
    try {
      (void)inspect_file(path);
    } catch (const SourceError &e) {
      throw std::runtime_error(rel + ": " + e.place + ": " + e.problem);
    }
    const std::string name = fs::path(rel).filename().string();
    if (name == ".rules.v2") check_pattern_db(path);
    if (ends_with(name, "dump")) check_prepared(path);  // .rulesdump, .slistdump, .sruledump
  }
}

// Renames from into to. A target on another file system (a danger mark
// directory elsewhere) gets a new file written beside it and renamed: the
// marks are empty, so nothing but the name is carried.
void move_into_place(const std::string &from, const std::string &to) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  if (ec) throw std::runtime_error(fs::path(to).parent_path().string() + ": " + ec.message());
  if (::chmod(from.c_str(), 0644) != 0) throw failure(from);  // readable by every PHP user
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV || fs::file_size(from, ec) != 0) throw failure(to);
  std::string tmp = to + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failure(tmp);
  ::close(fd);
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    throw failure(to);
  }
}

}  // namespace

void install_rule_set(const RuleSet &rs, const InstallOptions &opt) {
  const std::string opts = under_root(opt.root, tavo::kOptsDir);
  std::error_code ec;
  fs::create_directories(opts, ec);
  if (ec) throw std::runtime_error(opts + ": " + ec.message());
  Staging staging(opts);

  {
    BuildOptions build;
    build.out_dir = staging.dir;
    build.malware_dir = staging.dir + "/" + kMalwareDirName;
    OutputSet out;
    build_rule_set(rs, build, out);
    out.commit();
  }

  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(staging.dir)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), staging.dir).string());
  }
  std::stable_sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
    return rename_rank(a) < rename_rank(b);
  });
  check_staged(staging.dir, files);

  const std::string malware = opt.malware_dir.empty() ? opts + "/" + kMalwareDirName
                                                      : opt.malware_dir;
  std::vector<std::string> targets;
  for (const std::string &rel : files) {
    targets.push_back(rename_rank(rel) == 0 ? malware + "/" + fs::path(rel).filename().string()
                                            : opts + "/" + rel);
    // Only a regular file (or nothing) can be replaced by a rename; find
    // anything else in the way before the first file moves.
    struct stat st;
    if (::lstat(targets.back().c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw std::runtime_error(targets.back() + ": in the way (not a regular file)");
  }
  WriteLock lock(under_root(opt.root, tavo::kLockFile));
  for (size_t i = 0; i < files.size(); ++i) move_into_place(staging.dir + "/" + files[i], targets[i]);
}

}  // namespace rulec
