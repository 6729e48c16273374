/*
 * Tests path normalisation first as pure string work, then through the two builders that join a
 * path to a base directory. The normaliser's table, its exhaustive comparison with
 * normal_path_length and its length limits need no files. Only the last test creates a file and a
 * symbolic link, to show the lexical form being resolved by the file system.
 */
#include "util/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

struct NormaliseCase {
  const char *input;
  const char *expected;
};

// A dot component folds only when a slash follows it, hence "/a/.." stays. That closing slash is
// left for the next step, so "x/../y" drops the x and yields "/y". In "//" the first slash is
// skipped and the second kept, because the output is still empty.
TEST(ResolvePath, NormalisesLexically) {
  const NormaliseCase cases[] = {
      {"/a/b/../c", "/a/c"}, {"a//b", "a/b"},   {"/a/./b/", "/a/b"}, {"/", "/"},
      {"//", "/"},           {"", ""},          {"/a/..", "/a/.."},  {"/a/.", "/a/."},
      {"./a", "./a"},        {"/../a", "/a"},   {"x/../y", "/y"},    {"/a/b/c/../../d", "/a/d"},
      {"a/", "a"},           {"/a///b//", "/a/b"}, {"../a", "../a"},
  };
  for (const auto &c : cases) {
    char out[tavo::kPathMax];
    ASSERT_NE(tavo_resolve_path(c.input, out), nullptr) << c.input;
    EXPECT_STREQ(out, c.expected) << "input: " << c.input;
  }
}

// Every string of up to nine characters of "/", "." and "a": the length
// comes back exactly when normalising gives the string back unchanged.
TEST(NormalPathLength, TellsExactlyWhichPathsNormalisingLeavesAlone) {
  const char alphabet[] = "/.a";
  std::string s;
  size_t checked = 0;
  for (size_t len = 0; len <= 9; ++len) {
    size_t total = 1;
    for (size_t i = 0; i < len; ++i) total *= 3;
    for (size_t n = 0; n < total; ++n) {
      s.assign(len, ' ');
      // Reads n as a base 3 number, lowest digit first, so each n below 3^len gives a different
      // string: n = 5 with len 2 has digits 2 and 1, giving "a.".
      for (size_t i = 0, k = n; i < len; ++i, k /= 3) s[i] = alphabet[k % 3];
      char out[tavo::kPathMax];
      ASSERT_NE(tavo_resolve_path(s.c_str(), out), nullptr);
      const bool unchanged = s == out;
      const size_t got = tavo::normal_path_length(s.c_str());
      ASSERT_EQ(got, unchanged ? len : SIZE_MAX) << "\"" << s << "\" normalises to \"" << out << "\"";
      ++checked;
    }
  }
  // The sum of 3^0 to 3^9 is (3^10 - 1) / 2 = 29524, which proves that no length was skipped.
  EXPECT_EQ(checked, 29524u);
}

TEST(ResolvePath, FailsInsteadOfOverflowing) {
  // The 16 bytes past kPathMax are a guard area: the normaliser must leave their 'X' fill alone
  // even when it fails.
  char out[tavo::kPathMax + 16];
  memset(out, 'X', sizeof out);
  std::string fits(4095, 'a');
  EXPECT_EQ(tavo_resolve_path(fits.c_str(), out), out);
  EXPECT_EQ(strlen(out), 4095u);

  // One character more than fits: 4095 characters and the terminator already fill the area.
  std::string exact(4096, 'a');
  EXPECT_EQ(tavo_resolve_path(exact.c_str(), out), nullptr);
  std::string longer(5000, 'a');
  memset(out, 'X', sizeof out);
  EXPECT_EQ(tavo_resolve_path(longer.c_str(), out), nullptr);
  for (size_t i = tavo::kPathMax; i < sizeof out; ++i) ASSERT_EQ(out[i], 'X') << i;

  // Long input that folds back under the limit is fine.
  std::string folded = "/" + std::string(3000, 'b') + "/../" + std::string(3000, 'c');
  // The limit applies to the output as it grows, not to the input: 7005 characters go in, but at
  // most 3001 are held at once.
  ASSERT_NE(tavo_resolve_path(folded.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), "/" + std::string(3000, 'c'));
}

// The base is normalised before the join and the result again after it, so "../x.php" can remove
// the base's last component. An empty base adds no slash, which keeps "b.php" relative.
TEST(RealpathLocal, JoinsRelativePathsToTheBase) {
  char dst[tavo::kPathMax];
  EXPECT_STREQ(tavo_realpath_local("b.php", "/var/www/./site/", dst, sizeof dst), "/var/www/site/b.php");
  EXPECT_STREQ(tavo_realpath_local("b.php", "", dst, sizeof dst), "b.php");
  EXPECT_STREQ(tavo_realpath_local("../x.php", "/var/www/site", dst, sizeof dst), "/var/www/x.php");
  EXPECT_STREQ(tavo_realpath_local("/etc//passwd", "/ignored", dst, sizeof dst), "/etc/passwd");
}

// Here the builder falls back to the path as given, and the copy keeps 63 characters plus the
// terminator.
TEST(RealpathLocal, AbsolutePathThatCannotBeNormalisedIsCopiedCut) {
  std::string huge = "/" + std::string(5000, 'a');
  char dst[64];
  memset(dst, 'X', sizeof dst);
  ASSERT_EQ(tavo_realpath_local(huge.c_str(), "", dst, sizeof dst), dst);
  EXPECT_EQ(std::string(dst), huge.substr(0, 63));
}

TEST(RealpathLocal, CutsToTheDestinationAndPadsWithNuls) {
  char dst[8];
  memset(dst, 'X', sizeof dst);
  ASSERT_EQ(tavo_realpath_local("/ab", "", dst, sizeof dst), dst);
  EXPECT_STREQ(dst, "/ab");
  for (size_t i = 3; i < sizeof dst; ++i) EXPECT_EQ(dst[i], '\0');
  ASSERT_EQ(tavo_realpath_local("/abcdefghij", "", dst, sizeof dst), dst);
  EXPECT_STREQ(dst, "/abcdef");
  // A size of 0 leaves no room even for the terminator, so the call is refused.
  EXPECT_EQ(tavo_realpath_local("/a", "", dst, 0), nullptr);
}

TEST(RealpathLocal, BaseOrJoinTooLongFails) {
  char dst[tavo::kPathMax];
  std::string long_base = "/" + std::string(4200, 'd');
  EXPECT_EQ(tavo_realpath_local("x", long_base.c_str(), dst, sizeof dst), nullptr);
  // The relative part is cut so the joined path holds 4095 characters; that
  // still normalises.
  std::string base = "/" + std::string(4000, 'd');
  // The base takes 4001 characters and the joining slash one more, which leaves room for 4095 -
  // 4002 = 93 of the 500.
  std::string rel(500, 'r');
  ASSERT_NE(tavo_realpath_local(rel.c_str(), base.c_str(), dst, sizeof dst), nullptr);
  EXPECT_EQ(strlen(dst), 4095u);
}

TEST(TranslateToRealPath, ResolvesThroughTheFileSystem) {
  // mkdtemp writes the generated name into its argument, so this must be a writable array.
  char dir_template[] = "/tmp/tavo_path_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string target = dir + "/target.php";
  FILE *f = fopen(target.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string link = dir + "/link.php";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  char dst[tavo::kPathMax];
  EXPECT_EQ(tavo_translate_to_real_path("link.php", (dir + "/./").c_str(), dst, sizeof dst), 0);
  char canonical[tavo::kPathMax];
  // The expected value comes from realpath too, because the temporary directory may itself be
  // reached through a symbolic link.
  ASSERT_NE(realpath(target.c_str(), canonical), nullptr);
  EXPECT_STREQ(dst, canonical);

  // A missing file: failure, and the lexical form stays in dst.
  EXPECT_EQ(tavo_translate_to_real_path("missing/../nothere.php", dir.c_str(), dst, sizeof dst), 1);
  EXPECT_EQ(std::string(dst), dir + "/nothere.php");

  // Here the base already fails to normalise, so the call returns before any file is looked up.
  std::string long_base = "/" + std::string(4200, 'd');
  EXPECT_EQ(tavo_translate_to_real_path("x", long_base.c_str(), dst, sizeof dst), 1);

  // rmdir removes only an empty directory, so both entries must go first.
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(dir.c_str());
}

}  // namespace
