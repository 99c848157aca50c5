/*
 * Tests the alias lookup against small configuration trees written into a temporary home folder,
 * and tests the parser helpers directly. Each Resolve case lists its files relative to the home,
 * the address to look up, and the expected alias and user. The other tests cover line length
 * limits, non-regular files, many includes and repeated spellings of one path.
 */
#include "internal/ssh/host_alias.hpp"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/ssh/config_parser.hpp"
#include "internal/ssh/temp_home.hpp"

namespace tarnwig::ssh {
namespace {

struct ResolveCase {
  std::string name;
  std::map<std::string, std::string> files;  // relative to home
  std::string address;
  std::string alias, user;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// Writes every file of the case, then resolves. An error result fails the case, since only
// top-file errors produce one and no case has such an error.
TEST_P(Resolve, FindsTheAliasAndUser) {
  const auto& c = GetParam();
  TempHome home;
  for (const auto& [rel, text] : c.files) home.write(rel, text);
  auto got = ResolveHostAliasForIP(home.path(), c.address);
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->alias, c.alias);
  EXPECT_EQ(got->user, c.user);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, Resolve,
    ::testing::Values(
        ResolveCase{
            "plain", {{".ssh/config", "Host web\n  HostName 10.0.0.5\n  User deploy\n"}}, "10.0.0.5", "web", "deploy"},
        ResolveCase{"unknown_address", {{".ssh/config", "Host web\n  HostName 10.0.0.5\n"}}, "10.0.0.6", "", ""},
        ResolveCase{"prefix_is_not_equal", {{".ssh/config", "Host web\n  HostName 10.0.0.50\n"}}, "10.0.0.5", "", ""},
        ResolveCase{"no_config", {}, "10.0.0.5", "", ""},
        ResolveCase{"wildcard_skipped", {{".ssh/config", "Host * web\n HostName 10.0.0.5\n"}}, "10.0.0.5", "web", ""},
        ResolveCase{
            "negation_skipped", {{".ssh/config", "Host !old web2\n HostName 10.0.0.5\n"}}, "10.0.0.5", "web2", ""},
        ResolveCase{"only_wildcards_passed_over",
                    {{".ssh/config", "Host db*\n HostName 10.0.0.5\n User a\nHost db1\n HostName 10.0.0.5\n User b\n"}},
                    "10.0.0.5",
                    "db1",
                    "b"},
        ResolveCase{"first_entry_wins",
                    {{".ssh/config", "Host one\n HostName 10.0.0.5\nHost two\n HostName 10.0.0.5\n User x\n"}},
                    "10.0.0.5",
                    "one",
                    ""},
        ResolveCase{"quoted_values",
                    {{".ssh/config", "Host web\n HostName \"10.0.0.5\"\n User 'deploy'\n"}},
                    "10.0.0.5",
                    "web",
                    "deploy"},
        ResolveCase{"keywords_any_case_tabs_crlf",
                    {{".ssh/config", "# comment\r\n\r\nHOST\tWeb\r\n\tHOSTNAME\t10.0.0.5\r\n\tuser\troot\r\n"}},
                    "10.0.0.5",
                    "Web",
                    "root"},
        ResolveCase{"equals_form_ignored", {{".ssh/config", "Host=web\nHostName=10.0.0.5\n"}}, "10.0.0.5", "", ""},
        ResolveCase{"host_without_arguments_ends_entry",
                    {{".ssh/config", "Host web\nHost\n HostName 10.0.0.5\n"}},
                    "10.0.0.5",
                    "",
                    ""},
        ResolveCase{"match_block_belongs_to_nobody",
                    {{".ssh/config",
                      "Host a\n HostName 1.1.1.1\nMatch host x\n HostName 10.0.0.5\nHost b\n HostName 2.2.2.2\n"}},
                    "10.0.0.5",
                    "",
                    ""},
        ResolveCase{"entry_stays_current_after_include",
                    {{".ssh/config", "Host web\nInclude other\nHostName 10.0.0.7\n"},
                     {".ssh/other", "Host inner\n HostName 10.0.0.8\n"}},
                    "10.0.0.7",
                    "web",
                    ""},
        ResolveCase{"included_entries_come_at_the_include_line",
                    {{".ssh/config", "Include conf.d/*\nHost top\n HostName 10.0.0.1\n"},
                     {".ssh/conf.d/b", "Host second\n HostName 10.0.0.1\n"},
                     {".ssh/conf.d/a", "Host first\n HostName 10.0.0.1\n User u\n"}},
                    "10.0.0.1",
                    "first",
                    "u"},
        ResolveCase{"include_after_entries",
                    {{".ssh/config", "Host top\n HostName 10.0.0.1\nInclude conf.d/*\n"},
                     {".ssh/conf.d/a", "Host first\n HostName 10.0.0.1\n"}},
                    "10.0.0.1",
                    "top",
                    ""},
        ResolveCase{"include_home_glob_quoted",
                    {{".ssh/config", "Include \"~/cfg/*.conf\" ~/missing/none\n"},
                     {"cfg/z.conf", "Host zed\n HostName 10.0.0.2\n"},
                     {"cfg/y.conf", "Host why\n HostName 10.0.0.2\n"},
                     {"cfg/x.txt", "Host ex\n HostName 10.0.0.2\n"}},
                    "10.0.0.2",
                    "why",
                    ""},
        ResolveCase{"include_relative_to_including_file",
                    {{".ssh/config", "Include sub/first\n"},
                     {".ssh/sub/first", "Include second\n"},
                     {".ssh/sub/second", "Host deep\n HostName 10.0.0.3\n"}},
                    "10.0.0.3",
                    "deep",
                    ""},
        ResolveCase{"mutual_includes_end",
                    {{".ssh/config", "Include a\nHost last\n HostName 10.0.0.4\n"},
                     {".ssh/a", "Include b\nInclude config\n"},
                     {".ssh/b", "Include a\nInclude ./../.ssh/b\n"}},
                    "10.0.0.4",
                    "last",
                    ""},
        ResolveCase{"bad_pattern_and_directory_include_skipped",
                    {{".ssh/config", "Include [ conf.d\nHost ok\n HostName 10.0.0.9\n"}, {".ssh/conf.d/x", "\n"}},
                    "10.0.0.9",
                    "ok",
                    ""}),
    [](const auto& info) { return info.param.name; });

TEST(ResolveHostAlias, IncludedFileWithOverlongLineIsSkipped) {
  TempHome home;
  home.write(".ssh/config", "Include big\nHost ok\n HostName 10.0.0.1\n");
  // The 70000-byte line exceeds kMaxLine, so parsing big stops with an error that the Include
  // ignores. By then "early" is already appended ahead of "ok".
  home.write(".ssh/big", "Host early\n HostName 10.0.0.1\n" + std::string(70000, 'x') + "\n");
  auto got = ResolveHostAliasForIP(home.path(), "10.0.0.1");
  ASSERT_TRUE(got) << got.error().what();
  // What the included file gave before the bad line still counts.
  EXPECT_EQ(got->alias, "early");
}

TEST(ResolveHostAlias, TopFileErrorsFail) {
  TempHome home;
  // 65536 bytes with no newline is one more than kMaxLine. Here the error comes from the top file,
  // so the whole lookup fails.
  home.write(".ssh/config", "Host ok\n HostName 10.0.0.1\n" + std::string(65536, 'x'));
  auto got = ResolveHostAliasForIP(home.path(), "10.0.0.1");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().what().find("line too long"), std::string::npos) << got.error().what();

  TempHome dirHome;
  // A directory named config is refused as not a regular file, and because it is the top file, the
  // lookup fails.
  std::filesystem::create_directories(dirHome.path() / ".ssh" / "config");
  EXPECT_FALSE(ResolveHostAliasForIP(dirHome.path(), "10.0.0.1"));

  TempHome fileHome;
  // Because .ssh is a regular file, opening .ssh/config fails with ENOTDIR rather than ENOENT, so
  // it is reported as an open error.
  fileHome.write(".ssh", "not a folder");
  auto notDir = ResolveHostAliasForIP(fileHome.path(), "10.0.0.1");
  ASSERT_FALSE(notDir);
  EXPECT_NE(notDir.error().what().find("open "), std::string::npos) << notDir.error().what();
}

TEST(ResolveHostAlias, LongestAllowedLineIsRead) {
  TempHome home;
  // The comment line is "#" plus 65534 bytes, exactly kMaxLine, the longest line that is still
  // read.
  home.write(".ssh/config", "Host ok\n HostName 10.0.0.1\n#" + std::string(65534, 'x') + "\n");
  auto got = ResolveHostAliasForIP(home.path(), "10.0.0.1");
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->alias, "ok");
}

TEST(ResolveHostAlias, BinaryJunkAndFifoDoNotStopIt) {
  TempHome home;
  std::string junk;
  // Since 37 is odd, each run of 256 values of i yields every byte value once, newlines included.
  // The lines after the junk must still be parsed.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
  // Opening the FIFO with O_NONBLOCK does not wait for a writer. The non-regular file is then
  // refused, and the Include ignores that error.
  ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
  home.write(".ssh/config", junk + "\nInclude ~/pipe\nHost ok\n HostName 10.0.0.1\n");
  auto got = ResolveHostAliasForIP(home.path(), "10.0.0.1");
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->alias, "ok");
}

TEST(ResolveHostAlias, ThousandsOfIncludedFiles) {
  TempHome home;
  for (int i = 0; i < 2000; ++i) {
    home.write(fmt::format(".ssh/d/{:04}", i), fmt::format("Host h{}\n HostName 10.1.{}.{}\n", i, i / 256, i % 256));
  }
  home.write(".ssh/config", "Include d/*\n");
  auto got = ResolveHostAliasForIP(home.path(), "10.1.7.207");
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->alias, "h1999");
}

TEST(ParseSSHConfig, EachFileIsReadOnceWhateverItsSpelling) {
  TempHome home;
  // Every Include names .ssh/a or .ssh/config by a different spelling. Once the symbolic links
  // below exist, all of them reduce to those two canonical keys, and a's own Include config finds
  // config already visited.
  home.write(".ssh/config", "Include a\nInclude ./a\nInclude ../.ssh/a\nInclude link/a\nInclude link/config\n");
  home.write(".ssh/a", "Host a\n HostName 1.1.1.1\nInclude config\n");
  std::filesystem::create_directory_symlink(home.path() / ".ssh", home.path() / ".ssh" / "link");
  std::filesystem::create_symlink(home.path() / ".ssh" / "a", home.path() / ".ssh" / "link-a");
  // link-a is a file link to a, so a is read only once. a then pulls in config, whose targets all
  // resolve to a or config and add nothing.
  home.write(".ssh/config2", "Include link-a\nInclude a\n");

  std::vector<hostEntry> entries;
  std::set<std::string> visited;
  ASSERT_TRUE(parseSSHConfig(home.path() / ".ssh" / "config", entries, visited, home.path()));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].patterns, std::vector<std::string>{"a"});
  EXPECT_EQ(entries[0].hostName, "1.1.1.1");

  entries.clear();
  // Clearing visited lets the second run read every file afresh.
  visited.clear();
  ASSERT_TRUE(parseSSHConfig(home.path() / ".ssh" / "config2", entries, visited, home.path()));
  EXPECT_EQ(entries.size(), 1u);  // the symbolic link and the file are one
}

TEST(ExpandIncludePath, Forms) {
  struct Case {
    std::string arg, folder, home, want;
  };
  // A bare "~" gives the home with its trailing slash trimmed, and an empty home leaves "~/x"
  // unchanged. An absolute path is kept as it is, and "../other" is folded into "/home/u/other".
  for (const auto& c : std::vector<Case>{
           {"~/.ssh/conf.d/*", "/x", "/home/u", "/home/u/.ssh/conf.d/*"},
           {"\"~/a b\"", "/x", "/home/u", "/home/u/a b"},
           {"~", "/x", "/home/u", "/home/u"},
           {"~/x", "/x", "", "~/x"},
           {"/etc/ssh/extra", "/x", "/home/u", "/etc/ssh/extra"},
           {"'conf.d/x'", "/home/u/.ssh", "/home/u", "/home/u/.ssh/conf.d/x"},
           {"../other", "/home/u/.ssh", "/home/u", "/home/u/other"},
       }) {
    EXPECT_EQ(expandIncludePath(c.arg, c.folder, c.home).string(), c.want) << c.arg;
  }
}

TEST(ParserHelpers, QuotesAndPatterns) {
  // Mixed quotes at both ends are removed, a quote inside the text stays, and a text made only of
  // quotes becomes empty.
  EXPECT_EQ(trimQuotes("\"'web'\""), "web");
  EXPECT_EQ(trimQuotes("we\"b"), "we\"b");
  EXPECT_EQ(trimQuotes("\"\""), "");
  for (const char* p : {"*", "db?", "h[12]", "!old", "a]"}) EXPECT_FALSE(isExplicitHostPattern(p)) << p;
  for (const char* p : {"web", "10.0.0.5", "my-host.example"}) EXPECT_TRUE(isExplicitHostPattern(p)) << p;
  EXPECT_FALSE(isExplicitHostPattern(""));
  EXPECT_TRUE(hasGlobChars("a*"));
  EXPECT_TRUE(hasGlobChars("a[b"));
  // ] and ! make a host pattern non-explicit, but they are not glob characters for Include.
  EXPECT_FALSE(hasGlobChars("a]b!"));
}

}  // namespace
}  // namespace tarnwig::ssh
