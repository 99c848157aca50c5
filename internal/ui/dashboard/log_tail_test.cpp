#include "internal/ui/dashboard/log_tail.hpp"
#include "internal/ui/dashboard/log_viewer.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

TEST(SanitizeLogContent, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain [HETZNER] text\n", "plain [HETZNER] text\n"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1bxb", "ab"},
      {"line\r\n\tcol", "line\n\tcol"},
      {"bell\x07 nul", "bell nul"},
      {"cut\x1b[12", "cut"},
      {"cut\x1b]no end", "cut"},
      {"end\x1b", "end"},
      {"utf8 \xe2\x9c\x93 del\x7f", "utf8 \xe2\x9c\x93 del\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeLogContent(c.in), c.want) << c.in;
}

// However the file's text falls into chunks, the panel shows it literally.
TEST(LogViewerText, ChunkBordersNeverMakeTags) {
  const std::string lines = "[red]alarm [HETZNER] x[::b]y[-] [#ff0000]z\n[yellow]next[-]\n";
  for (std::size_t cut = 0; cut <= lines.size(); ++cut) {
    auto view = NewLogViewer(nullptr, nullptr, "unused");
    std::string before = view->GetPlainText();
    view->AppendChunk(lines.substr(0, cut));
    view->AppendChunk(lines.substr(cut));
    EXPECT_EQ(view->GetPlainText(), before + lines) << "cut at " << cut;
  }
}

class LogTailFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("ui-tail-" + std::to_string(::getpid()) + ".log")).string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Append(const std::string& s) { std::ofstream(path_, std::ios::app) << s; }
  std::vector<std::string> Pass(LogTail& t) {
    std::vector<std::string> chunks;
    t.Pass([&](std::string c) { chunks.push_back(std::move(c)); });
    return chunks;
  }
  std::string path_;
};

TEST_F(LogTailFile, ChunksOfAtMost1024AndOnlyNewText) {
  LogTail t(path_);
  EXPECT_TRUE(Pass(t).empty());  // missing file: nothing, no error
  Append(std::string(3000, 'x'));
  auto chunks = Pass(t);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 1024u);
  EXPECT_EQ(chunks[1].size(), 1024u);
  EXPECT_EQ(chunks[2].size(), 952u);
  EXPECT_TRUE(Pass(t).empty());
  Append("new line\n");
  EXPECT_EQ(Pass(t), std::vector<std::string>{"new line\n"});
}

TEST_F(LogTailFile, ShrunkFileShowsNothingUntilItGrowsPast) {
  LogTail t(path_);
  Append("0123456789\n");
  Pass(t);
  std::ofstream(path_, std::ios::trunc) << "abc\n";
  EXPECT_TRUE(Pass(t).empty());
  Append("defghijklmn\n");  // now 16 bytes, past the old position of 11
  EXPECT_EQ(Pass(t), std::vector<std::string>{"klmn\n"});
}

}  // namespace
}  // namespace tarnwig::ui
