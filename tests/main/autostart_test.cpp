// Start at sign-in: the XDG autostart entry, switched on once by default and then following the
// user's choice; the Exec line quoting every path so that the session starts exactly that file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "main/autostart.h"
#include "platform/autostart.h"
#include "support/proc.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace marvane;

namespace {

// Points the per-user configuration folder at a temporary one for the test, and back afterwards.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", d.file("config").c_str(), 1);
    fs::create_directories(d.file("data"));
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string entry() { return testsupport::readAll(d.file("config/autostart/marvane.desktop")); }
  std::string execLine() {
    std::smatch m;
    std::string e = entry();
    return std::regex_search(e, m, std::regex("\nExec=([^\n]*)\n")) ? m[1].str() : "";
  }
  std::string marker() { return d.file(std::string("data/") + kAutostartMarker); }

  testsupport::TempDir d;
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(Autostart, OnOnceByDefaultThenTheUsersChoice) {
  const std::string data = d.file("data");
  EXPECT_FALSE(platform::autostartEnabled());

  // First start with an icon: switched on, the marker written.
  syncAutostart(data, "/opt/marvane/marvane");
  EXPECT_TRUE(platform::autostartEnabled());
  EXPECT_EQ(platform::autostartEntryPath(), d.file("config/autostart/marvane.desktop"));
  EXPECT_EQ(execLine(), "\"/opt/marvane/marvane\" --background");
  EXPECT_NE(entry().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_EQ(testsupport::readAll(marker()), "1");
  EXPECT_EQ(fs::status(marker()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A moved executable: the entry follows it.
  syncAutostart(data, "/home/u/marvane");
  EXPECT_EQ(execLine(), "\"/home/u/marvane\" --background");

  // The user unchecks it: later starts leave it off.
  toggleAutostart("/home/u/marvane");
  EXPECT_FALSE(platform::autostartEnabled());
  syncAutostart(data, "/home/u/marvane");
  EXPECT_FALSE(platform::autostartEnabled());

  // Checked again from the menu, then off again: switching an absent entry off is no error.
  toggleAutostart("/home/u/marvane");
  EXPECT_TRUE(platform::autostartEnabled());
  EXPECT_TRUE(platform::setAutostart(false, ""));
  EXPECT_TRUE(platform::setAutostart(false, ""));

  // Without the marker the default applies again.
  fs::remove(marker());
  syncAutostart(data, "/home/u/marvane");
  EXPECT_TRUE(platform::autostartEnabled());
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Autostart, TheExecLineQuotesEveryPath) {
  struct Case {
    std::string exe, exec;
  } cases[] = {
      {"/a b/marvane", R"("/a b/marvane" --background)"},
      {"/x/\"q\"/m", R"("/x/\\"q\\"/m" --background)"},
      {"/x/$HOME/m", R"("/x/\\$HOME/m" --background)"},
      {"/x/`id`/m", R"("/x/\\`id\\`/m" --background)"},
      {"/x/100%u/m", R"("/x/100%%u/m" --background)"},
      {"/x/a\\b/m", R"("/x/a\\\\b/m" --background)"},
      {"/jogos/São Paulo/m", R"("/jogos/São Paulo/m" --background)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::setAutostart(true, c.exe)) << c.exe;
    EXPECT_EQ(execLine(), c.exec) << c.exe;
  }
}

TEST_F(Autostart, RefusedPathsAndAFolderThatCannotBeWritten) {
  for (std::string bad : {std::string(""), std::string("marvane"), std::string("/x/m\nExec=/bin/evil"),
                          std::string("/x/m\rX")}) {
    EXPECT_FALSE(platform::setAutostart(true, bad)) << bad;
    EXPECT_FALSE(platform::autostartEnabled()) << bad;
  }
  // The configuration folder is a file: the default cannot be applied, and no marker is written
  // so that the next start tries again.
  testsupport::writeAll(d.file("config"), "x");
  syncAutostart(d.file("data"), "/opt/marvane/marvane");
  EXPECT_FALSE(platform::autostartEnabled());
  EXPECT_FALSE(fs::exists(marker()));
}
