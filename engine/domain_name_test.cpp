#include <gtest/gtest.h>

#include <string>

#include "engine/heuristics.h"

namespace {

TEST(ExtractDomainName, Examples) {
  const std::string long_host(300, 'h');
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a://bc", "bc"},
      {"a://b:c", "b:c"},  // rest 3: copied whole, colon included
      {"a://bcd", "bcd"},  // rest 3: copied whole
      {"https://www.host.test:8080/path/x.php", "host.test"},
      {"http://host.test/a", "host.test"},
      {"host.test:25", "host.test"},
      {"host.test/a:b", "host.test"},
      {"www.host.test", "host.test"},
      // Hosts as DNS compares them: user information, case, "www." in any
      // case and a trailing dot do not make another host.
      {"WWW.host.test", "host.test"},
      {"ftp://user@host.test", "host.test"},
      {"x@Evil.Example", "evil.example"},
      {"http://x@evil.example/", "evil.example"},
      {"http://user:pass@evil.example:8080/p", "evil.example"},
      {"http://a@b@www.evil.example/", "evil.example"},
      {"http://evil.example./", "evil.example"},
      {"HTTP://EVIL.EXAMPLE", "evil.example"},
      {"http://evil.example?q=1", "evil.example"},
      {"http://evil.example#frag", "evil.example"},
      {"http://host.test/path@evil.example", "host.test"},  // "@" after the authority is path
      {"x://y://z.test", "y"},
      {"abcd", "abcd"},
      {"http://", ""},  // nothing after the scheme
      {"/etc/passwd", ""},
      {"http://" + long_host, std::string(255, 'h')},
  };
  for (const auto &c : cases) {
    char dst[tavo::kDomainBufferSize];
    memset(dst, 'Z', sizeof dst);
    dst[sizeof dst - 1] = '\0';
    tavo_extract_domain_name(c.value.c_str(), dst);
    EXPECT_EQ(std::string(dst), c.expected) << c.value;
  }
}

TEST(ExtractDomainName, CopyRulesOverTheBuffer) {
  char dst[tavo::kDomainBufferSize];
  // Short values pad the first 255 bytes with NULs and leave the last byte.
  memset(dst, 'Z', sizeof dst);
  tavo_extract_domain_name("ab", dst);
  EXPECT_STREQ(dst, "ab");
  for (size_t i = 2; i < 255; ++i) ASSERT_EQ(dst[i], '\0') << i;
  EXPECT_EQ(dst[255], 'Z');
  // A host is terminated; bytes after the terminator stay as they were.
  memset(dst, 'Z', sizeof dst);
  tavo_extract_domain_name("http://host.test/", dst);
  EXPECT_STREQ(dst, "host.test");
  EXPECT_EQ(dst[10], 'Z');
  // Null reads as the empty value.
  tavo_extract_domain_name(nullptr, dst);
  EXPECT_EQ(dst[0], '\0');
}

}  // namespace
