/*
 * Tests the settings load and save through the public calls, with APPDATA pointed at a fresh
 * temporary folder for each test, so the configuration folder resolves inside it. The cases cover
 * a first start with no file, the exact saved bytes and mode, unknown keys, undecodable files kept
 * as ".bad", a file reached through a symbolic link, non-regular files, and a write that fails
 * part way. Each check reads the files back from disk and does not rely on the return values
 * alone.
 */
#include "internal/startup/settings.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/platform/fifo_testing.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::startup {
namespace {

namespace fs = std::filesystem;

using platform::ReadFileText;

// Writes the bytes unchanged. The temporary stream is closed at the end of the statement, so the
// next line already reads the whole text.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class SettingsTest : public ::testing::Test {
 protected:
  // The path where LoadSettings and SaveSettings are expected to land once APPDATA points at
  // root_.
  fs::path file() const { return root_ / "murvane" / "tarnwig" / "settings.json"; }

  // Members initialise in declaration order, so tmp_ must come before root_ and root_ before
  // appData_. Reordering them would read an unset path.
  platform::TempDir tmp_{"tarnwig-settings"};
  fs::path root_ = tmp_.path();
  platform::ScopedEnv appData_{"APPDATA", root_.string()};
};

TEST_F(SettingsTest, FirstStartGivesDefaultsWithoutError) {
  auto s = LoadSettings();
  ASSERT_TRUE(s.has_value()) << s.error().what();
  EXPECT_EQ(*s, Settings{});
  // Loading only looks the folder up and never creates it; only SaveSettings does.
  EXPECT_FALSE(fs::exists(file().parent_path())) << "loading must create nothing";
}

TEST_F(SettingsTest, SaveWritesExactFormatAndModeAndLoadsBack) {
  Settings s;
  s.SkipInstall["skip_gcloud_install"] = true;
  s.SkipInstall["skip_vultr_install"] = true;
  s.Theme = "light";
  ASSERT_TRUE(SaveSettings(s).has_value());

  // Keys follow the clouds' probe order, not alphabetical order. Profiles without a set answer are
  // written as false, and the text has no final line end.
  EXPECT_EQ(ReadFileText(file()),
            "{\n"
            "  \"skip_azure_install\": false,\n"
            "  \"skip_gcloud_install\": true,\n"
            "  \"skip_hcloud_install\": false,\n"
            "  \"skip_aws_install\": false,\n"
            "  \"skip_vultr_install\": true,\n"
            "  \"theme\": \"light\"\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = LoadSettings();
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(*back, s);
}

TEST_F(SettingsTest, UnknownKeysAreIgnoredAndDroppedOnSave) {
  fs::create_directories(file().parent_path());
  // The nested object and the extra number match no known key and are skipped without an error.
  spit(file(), R"({"theme":"dark","window":{"w":3},"skip_aws_install":true,"extra":1})");
  auto s = LoadSettings();
  ASSERT_TRUE(s.has_value()) << s.error().what();
  EXPECT_EQ(s->Theme, "dark");
  EXPECT_TRUE(s->Skips("skip_aws_install"));

  ASSERT_TRUE(SaveSettings(*s).has_value());
  // The encoding holds only the known keys, so the unknown ones from the loaded file are gone
  // after the save.
  EXPECT_EQ(ReadFileText(file()), EncodeSettings(*s));
  EXPECT_EQ(ReadFileText(file()).find("extra"), std::string::npos);
}

TEST_F(SettingsTest, UndecodableFileGivesDefaultsAndErrorThenSaveReplacesIt) {
  // Each case fails on a different path: a parse exception for the broken and the empty text, the
  // object check for the array, and the boolean check for "yes". An empty file is therefore an
  // error, not the defaults.
  const char* cases[] = {
      "{\"skip_aws_install\": tru",                         // broken JSON
      "",                                                   // empty file
      "[true, false]",                                      // not an object
      "{\"theme\":\"dark\",\"skip_aws_install\":\"yes\"}",  // wrong type
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    fs::create_directories(file().parent_path());
    spit(file(), text);
    auto s = LoadSettings();
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().what().find("settings"), std::string::npos);
    // The user's text is kept aside (replacing the previous case's), not lost.
    EXPECT_EQ(ReadFileText(file().string() + ".bad"), text);
    // The rename moved the file aside, so the following save writes it anew.
    EXPECT_FALSE(fs::exists(file()));

    Settings fresh;
    fresh.Theme = "dark";
    ASSERT_TRUE(SaveSettings(fresh).has_value());
    auto back = LoadSettings();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, fresh);
  }
}

TEST_F(SettingsTest, KeepingAnUndecodableFileIsLogged) {
  fs::create_directories(file().parent_path());
  spit(file(), "{oops");
  ASSERT_FALSE(LoadSettings().has_value());
  // Flushed first so the entry written while keeping the file is on disk before the logs folder is
  // read.
  activitylog::Flush();
  std::string log;
  for (auto& e : fs::directory_iterator(file().parent_path() / "logs")) log += ReadFileText(e.path());
  EXPECT_NE(log.find("Unreadable settings file kept as " + file().string() + ".bad: decode settings"),
            std::string::npos)
      << log;
}

// settings.json kept in another folder behind a link: the save and the keeping of a broken
// file act on the target, and the link stays a link.
TEST_F(SettingsTest, LinkedFileIsWrittenThroughTheLink) {
  const fs::path dotfiles = root_ / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(file().parent_path());
  spit(dotfiles / "settings.json", "{}");
  // A relative target, resolved from the link's own folder.
  fs::create_symlink(fs::relative(dotfiles / "settings.json", file().parent_path()), file());

  Settings s;
  s.Theme = "light";
  ASSERT_TRUE(SaveSettings(s).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(ReadFileText(dotfiles / "settings.json"), EncodeSettings(s));
  EXPECT_EQ(LoadSettings().value_or(Settings{}), s);

  spit(dotfiles / "settings.json", "{broken");
  ASSERT_FALSE(LoadSettings().has_value());
  EXPECT_EQ(ReadFileText(dotfiles / "settings.json.bad"), "{broken");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  ASSERT_TRUE(SaveSettings(s).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(ReadFileText(dotfiles / "settings.json"), EncodeSettings(s));

  std::vector<std::string> names;
  for (const fs::path& d : {dotfiles, file().parent_path()})
    for (auto& e : fs::directory_iterator(d))
      if (e.path().filename() != "logs") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Two "settings.json" entries are expected: the target in dotfiles and the link. Exactly one
  // ".bad" is expected, beside the target, and no temporary files remain. The logs folder is left
  // out because logging creates it.
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json", "settings.json.bad"}));
}

TEST_F(SettingsTest, UnreadableFileIsAnError) {
  // A folder where the file should be cannot be read as a file, even as root.
  fs::create_directories(file());
  auto s = LoadSettings();
  ASSERT_FALSE(s.has_value());
}

// A FIFO where settings.json is, or behind its link, reads as an unreadable file at once:
// nothing waits for a writer, nothing is kept as .bad, and saving puts a file in its place.
TEST_F(SettingsTest, FifoIsUnreadableAndNeverWaitedOn) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "link to a FIFO" : "FIFO");
    // Clears what the previous pass left, so each pass starts without a folder.
    fs::remove_all(root_ / "murvane");
    fs::remove_all(root_ / "dotfiles");
    const fs::path fifo = linked ? root_ / "dotfiles" / "settings.json" : file();
    platform::MakeFifo(fifo);
    if (linked) {
      fs::create_directories(file().parent_path());
      fs::create_symlink(fifo, file());
    }

    auto s = platform::ReturnsWithoutWaitingOn(fifo, [] { return LoadSettings(); });
    ASSERT_FALSE(s.has_value());
    // The read fails before any parsing, so keepUnreadable never runs and no ".bad" appears.
    EXPECT_TRUE(s.error().Is(platform::kNotRegularFile)) << s.error().what();
    EXPECT_FALSE(fs::exists(fifo.string() + ".bad"));

    Settings dark;
    dark.Theme = "dark";
    auto saved = platform::ReturnsWithoutWaitingOn(fifo, [&] { return SaveSettings(dark); });
    ASSERT_TRUE(saved.has_value()) << saved.error().what();
    // symlink_status does not follow links, so this checks that the FIFO's own path now holds a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(file())), linked);
    EXPECT_EQ(LoadSettings().value_or(Settings{}), dark);
  }
}

// A write that fails half-way (the file-size limit makes write() fail with EFBIG) must
// leave the previous file whole and no temporary file behind.
TEST_F(SettingsTest, FailedWriteKeepsOldFileWhole) {
  Settings old;
  old.SkipInstall["skip_hcloud_install"] = true;
  ASSERT_TRUE(SaveSettings(old).has_value());
  const std::string before = ReadFileText(file());

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going over the limit makes write fail with EFBIG instead of ending the
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // 16 bytes is smaller than the encoded settings, so the write stops part way.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  Settings next;
  next.Theme = "dark";
  auto st = SaveSettings(next);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(ReadFileText(file()), before);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  // Only the earlier settings.json may remain in the folder.
  EXPECT_EQ(entries, 1) << "temporary file left behind";
}

}  // namespace
}  // namespace tarnwig::startup
