// The XScreenSaver files and the real daemon: the settings description is
// written as the stock ones are and every command line it can make is one
// the preview takes; the set-up script adds the programs line to a user's
// ~/.xscreensaver in every shape the file comes in; and, where the daemon is
// installed, a user's daemon under Xvfb runs Rillora on -select and ends it
// on -deactivate.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>

#include "options.h"
#include "preview_process.h"
#include "xvfb_server.h"
#include "xwd_read.h"

namespace previewtest {
namespace {

const std::string kDescription = RILLORA_XSS_DESCRIPTION;
const std::string kSetupScript = RILLORA_XSS_SETUP_SCRIPT;
const std::string kStockConfig = "/usr/share/xscreensaver/config";

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Each element of an XML text with its attributes, in order. The files
// read here are the settings program's small flat descriptions.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

std::vector<Element> Elements(const std::string& text) {
  std::vector<Element> elements;
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    ++i;
    // Declarations, comments and closing tags carry nothing looked at here.
    if (i >= text.size() || !(std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_')) continue;
    Element e;
    while (i < text.size() && nameChar(text[i])) e.name += text[i++];
    for (;;) {
      while (i < text.size() && space(text[i])) ++i;
      if (i >= text.size() || !nameChar(text[i])) break;
      std::string name;
      while (i < text.size() && nameChar(text[i])) name += text[i++];
      while (i < text.size() && space(text[i])) ++i;
      if (i >= text.size() || text[i] != '=') break;
      ++i;
      while (i < text.size() && space(text[i])) ++i;
      if (i >= text.size() || text[i] != '"') break;
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) break;
      e.attributes[name] = text.substr(i + 1, end - i - 1);
      i = end + 1;
    }
    elements.push_back(e);
  }
  return elements;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(XScreenSaverDescription, EveryCommandLineItMakesIsOneThePreviewTakes) {
  const std::string text = ReadFile(kDescription);
  ASSERT_FALSE(text.empty()) << kDescription;
  const std::vector<Element> elements = Elements(text);
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements[0].name, "screensaver");
  EXPECT_EQ(elements[0].attributes.at("name"), "rillora-preview");  // the program's name: how the settings find it

  // The command line's parts: the fixed argument, then one choice from the
  // menu, each slider and each check box.
  std::vector<std::string> fixed;
  std::vector<std::vector<std::string>> choices;
  std::vector<std::string> menu;
  size_t presetOptions = 0;
  for (const Element& e : elements) {
    const auto& a = e.attributes;
    if (e.name == "command") fixed.push_back(a.at("arg"));
    if (e.name == "option") {
      menu.push_back(a.count("arg-set") ? a.at("arg-set") : "");
      ++presetOptions;
    }
    if (e.name == "number") {
      std::vector<std::string> values;
      for (const char* end : {"low", "high", "default"}) {
        std::string arg = a.at("arg");
        arg.replace(arg.find('%'), 1, a.at(end));
        values.push_back(arg);
      }
      choices.push_back(values);
    }
    if (e.name == "boolean") choices.push_back({"", a.count("arg-set") ? a.at("arg-set") : a.at("arg-unset")});
  }
  // The one menu, the presets, first.
  choices.insert(choices.begin(), menu);
  EXPECT_EQ(fixed, std::vector<std::string>{"--root"});
  EXPECT_GE(presetOptions, 2u);
  ASSERT_FALSE(choices.empty());
  // Exactly one menu entry, the default, adds nothing.
  EXPECT_EQ(std::count(choices[0].begin(), choices[0].end(), ""), 1);

  // Every choice alone, and with the settings preview's --window-id after it.
  for (const auto& group : choices) {
    for (const std::string& choice : group) {
      for (bool preview : {false, true}) {
        std::vector<std::string> args = fixed;
        for (const std::string& w : Words(choice)) args.push_back(w);
        if (preview) args.insert(args.end(), {"--window-id", "0x400E43"});
        preview::ParseResult r = preview::ParseOptions(args);
        EXPECT_EQ(r.error, "") << choice;
        EXPECT_EQ(r.options.display, preview ? preview::DisplayMode::kWindowId : preview::DisplayMode::kRoot);
      }
    }
  }
}

// The stock descriptions of the installed daemon are the model: the same
// elements and attributes, the fixed --root, the frame-rate overlay as
// arg-set="--fps" and the frame rate as the stock --delay slider.
TEST(XScreenSaverDescription, IsWrittenAsTheInstalledStockOnesAre) {
  if (!std::filesystem::is_directory(kStockConfig)) GTEST_SKIP() << "XScreenSaver's data is not installed";
  std::set<std::pair<std::string, std::string>> stock;
  std::map<std::string, size_t> stockFps, stockDelay;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kStockConfig)) {
    if (entry.path().extension() != ".xml") continue;
    ++files;
    for (const Element& e : Elements(ReadFile(entry.path()))) {
      stock.insert({e.name, ""});
      for (const auto& [name, value] : e.attributes) stock.insert({e.name, name});
      if (e.name == "boolean" && e.attributes.count("id") && e.attributes.at("id") == "showfps") {
        ++stockFps[e.attributes.at("arg-set")];
      }
      if (e.name == "number" && e.attributes.count("id") && e.attributes.at("id") == "delay") {
        ++stockDelay[e.attributes.at("arg")];
      }
    }
  }
  ASSERT_GT(files, 10u);
  ASSERT_FALSE(stockFps.empty());
  // What most stock modes write.
  auto most = [](const std::map<std::string, size_t>& counts) {
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
  };

  for (const Element& e : Elements(ReadFile(kDescription))) {
    EXPECT_TRUE(stock.count({e.name, ""})) << "<" << e.name << "> is in no stock description";
    for (const auto& [name, value] : e.attributes) {
      EXPECT_TRUE(stock.count({e.name, name})) << "<" << e.name << " " << name << "> is in no stock description";
    }
    if (e.name == "boolean" && e.attributes.at("id") == "showfps") {
      EXPECT_EQ(e.attributes.at("arg-set"), most(stockFps));
    }
    if (e.name == "number" && e.attributes.at("id") == "delay") {
      EXPECT_EQ(e.attributes.at("arg"), most(stockDelay));
      EXPECT_EQ(e.attributes.at("convert"), "invert");
    }
  }
  const std::string ours = ReadFile(kDescription);
  EXPECT_NE(ours.find("<command arg=\"--root\"/>"), std::string::npos);
  EXPECT_NE(ours.find("arg-set=\"--fps\""), std::string::npos);
  EXPECT_NE(ours.find("arg=\"--delay %\""), std::string::npos);
}

// The set-up script, on every shape of ~/.xscreensaver: none yet, the
// settings program's own, a hand-written one with an entry on the
// "programs:" line, one without a programs list, and one that already has
// the entry.
TEST(XScreenSaverSetup, AddsTheEntryFirstWhateverTheFileHolds) {
  const std::string entry = "  \"Rillora (water)\"  /opt/r/bin/rillora-preview --root  \\n\\";
  struct Case {
    const char* what;
    std::optional<std::string> before;  // unset: no file
    std::string after;
    std::string select;  // the number the script names
    bool backup;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "programs:\t\\\n" + entry + "\n", "-select 1", false},
      {"the settings program's",
       "timeout:\t0:10:00\nmode:\t\trandom\nprograms:\t\t\t      \\\n\t\t  maze --root\t\t    \\n\\\n"
       "  -\t\t  ripples --root\t\t    \\n\\\n\n\npointerHysteresis:\t10\n",
       "timeout:\t0:10:00\nmode:\t\trandom\nprograms:\t\\\n" + entry +
           "\n\t\t  maze --root\t\t    \\n\\\n  -\t\t  ripples --root\t\t    \\n\\\n\n\npointerHysteresis:\t10\n",
       "-select 1", true},
      {"an entry on the programs line", "programs: maze --root\nmode: one\n",
       "programs:\t\\\n" + entry + "\n  maze --root\nmode: one\n", "-select 1", true},
      {"an empty programs list", "programs:\nmode: one\n", "programs:\t\\\n" + entry + "\n\nmode: one\n",
       "-select 1", true},
      {"no programs list", "mode: one", "mode: one\nprograms:\t\\\n" + entry + "\n\n", "-select 1", true},
      {"the entry already third",
       "programs: \\\n  maze --root \\n\\\n  - ripples --root \\n\\\n" + entry + "\n\nmode: one\n",
       "programs: \\\n  maze --root \\n\\\n  - ripples --root \\n\\\n" + entry + "\n\nmode: one\n", "-select 3",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = TempDir("setup");
    const std::string file = dir + "/.xscreensaver";
    WriteFile(dir + "/entry.txt", entry + "\n");
    if (c.before) WriteFile(file, *c.before);
    ProcessResult r = RunProgram(kSetupScript, {"--file", file, "--entry", dir + "/entry.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("xscreensaver-command " + c.select + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_EQ(FileExists(file + ".before-rillora"), c.backup);
    if (c.backup) {
      EXPECT_EQ(ReadFile(file + ".before-rillora"), *c.before);
    }
    // Run again: nothing changes, and it says where the entry is.
    ProcessResult again = RunProgram(kSetupScript, {"--file", file, "--entry", dir + "/entry.txt"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(file), c.after);
    size_t files = std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    EXPECT_EQ(files, c.backup ? 3u : 2u);  // the entry, the file and its copy: no temporary left
  }
}

TEST(XScreenSaverSetup, AnEarlierCopyIsNeverOverwritten) {
  const std::string dir = TempDir("setup-copy");
  const std::string file = dir + "/.xscreensaver";
  WriteFile(dir + "/entry.txt", "  \"Rillora (water)\"  /opt/r/bin/rillora-preview --root  \\n\\\n");
  WriteFile(file, "mode: one\n");
  WriteFile(file + ".before-rillora", "the user's own\n");
  ProcessResult r = RunProgram(kSetupScript, {"--file", file, "--entry", dir + "/entry.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(file + ".before-rillora"), "the user's own\n");
  EXPECT_EQ(ReadFile(file + ".before-rillora.1"), "mode: one\n");
}

TEST(XScreenSaverSetup, ProblemsAreOneLineAndChangeNothing) {
  const std::string dir = TempDir("setup-bad");
  WriteFile(dir + "/entry.txt", "  \"Rillora (water)\"  /opt/r/bin/rillora-preview --root  \\n\\\n");
  WriteFile(dir + "/not-an-entry.txt", "hello\n");
  std::filesystem::create_directory(dir + "/folder");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--file", dir + "/folder", "--entry", dir + "/entry.txt"}, "is not a regular file; nothing changed"},
      {{"--file", dir + "/missing/.xscreensaver", "--entry", dir + "/entry.txt"}, "does not exist"},
      {{"--file", dir + "/x", "--entry", dir + "/none.txt"}, "cannot read the programs line"},
      {{"--file", dir + "/x", "--entry", dir + "/not-an-entry.txt"}, "does not hold a programs line"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--file"}, "--file needs a file name"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProgram(kSetupScript, c.args);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("rillora-xscreensaver-setup: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(FileExists(dir + "/x"));
  }
}

}  // namespace
}  // namespace previewtest

// The daemon.

namespace previewtest {
namespace {

// The user the daemon runs as. It runs no display modes for root, so a test
// run by root needs an ordinary account: RILLORA_DAEMON_TEST_USER, or
// rillora-test, which .ci/run creates.
struct DaemonUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool other = false;  // not the user running the tests
  std::string skip;    // why there is none
};

DaemonUser FindDaemonUser() {
  DaemonUser user;
  user.uid = getuid();
  user.gid = getgid();
  if (geteuid() != 0) return user;
  const char* wanted = std::getenv("RILLORA_DAEMON_TEST_USER");
  const std::string name = wanted != nullptr && *wanted != '\0' ? wanted : "rillora-test";
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr || entry->pw_uid == 0) {
    user.skip = "the tests run as root, for whom the XScreenSaver daemon runs no display modes, and there is no "
                "user \"" + name + "\" to run it as (.ci/run creates one; or set RILLORA_DAEMON_TEST_USER)";
    return user;
  }
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  user.other = true;
  return user;
}

class XScreenSaverDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xscreensaver", "xscreensaver-command"}) {
      if (xvfb_test::FindOnPath(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    xwd_ = xvfb_test::FindOnPath("xwd");
    if (xwd_.empty()) GTEST_SKIP() << "xwd is not installed";
    user_ = FindDaemonUser();
    if (!user_.skip.empty()) GTEST_SKIP() << user_.skip;
    display_ = server_.Start("640x400x24");
    if (display_.empty()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";

    // Installed as a user installs it, into a prefix the daemon's user can read.
    root_ = TempDir("daemon");
    chmod(root_.c_str(), 0755);
    prefix_ = root_ + "/prefix";
    ProcessResult install = RunProgram(RILLORA_CMAKE_COMMAND, {"--install", RILLORA_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    home_ = root_ + "/home";
    std::filesystem::create_directory(home_);
    if (user_.other) {
      ASSERT_EQ(chown(home_.c_str(), user_.uid, user_.gid), 0);
    }
  }

  void TearDown() override {
    if (daemon_) {
      AsUser("xscreensaver-command", {"-exit"});
      daemon_->Signal(SIGTERM);
      ProcessResult r = daemon_->Wait(std::chrono::seconds(10));
      if (HasFailure()) std::fprintf(stderr, "The daemon said:\n%s\n", r.err.c_str());
      daemon_.reset();
    }
    server_.Stop();
  }

  // A program run as the daemon's user, in that user's home, on the test's display.
  std::pair<std::string, std::vector<std::string>> Command(const std::string& program,
                                                           const std::vector<std::string>& args) const {
    std::vector<std::string> full;
    std::string first = program;
    if (user_.other) {
      first = "setpriv";
      full = {"--reuid=" + std::to_string(user_.uid), "--regid=" + std::to_string(user_.gid), "--clear-groups",
              program};
    }
    full.insert(full.end(), args.begin(), args.end());
    return {first, full};
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + home_, "DISPLAY=" + display_, "XSCREENSAVER_WINDOW=", "XAUTHORITY="};
  }
  ProcessResult AsUser(const std::string& program, const std::vector<std::string>& args) const {
    auto [first, full] = Command(program, args);
    return RunProgram(xvfb_test::FindOnPath(first), full, Env());
  }

  // The preview the daemon started: its process id and the window it was
  // given, or 0.
  std::pair<pid_t, unsigned long> RunningMode() const {
    const std::string program = prefix_ + "/bin/rillora-preview";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = ReadFile(entry.path() / "cmdline");
      if (cmdline.rfind(program + '\0', 0) != 0) continue;
      std::string environ = ReadFile(entry.path() / "environ");
      // Entries end with a null: one in front makes each start with one.
      const std::string entries = std::string(1, '\0') + environ;
      const std::string key = std::string(1, '\0') + "XSCREENSAVER_WINDOW=";
      size_t at = entries.find(key);
      if (at == std::string::npos) continue;
      unsigned long window = std::strtoul(entries.c_str() + at + key.size(), nullptr, 0);
      return {static_cast<pid_t>(std::stol(pid)), window};
    }
    return {0, 0};
  }

  bool Screenshot(unsigned long window, Picture* picture) const {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    const std::string path = root_ + "/shot.xwd";
    ProcessResult r = RunProgram(xwd_, {"-id", id, "-silent", "-out", path}, Env());
    std::string error;
    return r.exitCode == 0 && ReadXwd(ReadFile(path), picture, &error);
  }

  static size_t Lit(const Picture& p) {
    return std::count_if(p.pixels.begin(), p.pixels.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
  }
  static size_t Distinct(const Picture& p) { return std::set<uint32_t>(p.pixels.begin(), p.pixels.end()).size(); }

  // -select 1 shows Rillora: moving water filling the daemon's window; then
  // -deactivate ends it. The last picture goes to *shown.
  void ShowAndEnd(Picture* shown) {
    ProcessResult select = AsUser("xscreensaver-command", {"-select", "1"});
    ASSERT_EQ(select.exitCode, 0) << select.err;
    std::pair<pid_t, unsigned long> mode;
    // The daemon fades the screen out first, a few seconds.
    ASSERT_TRUE(WaitFor([&] { return (mode = RunningMode()).first != 0; }, std::chrono::seconds(30)))
        << "the daemon started no rillora-preview";
    ASSERT_NE(mode.second, 0u);
    Picture first;
    Picture& second = *shown;
    ASSERT_TRUE(WaitFor([&] { return Screenshot(mode.second, &first) && Lit(first) > first.pixels.size() / 4; },
                        std::chrono::seconds(30)))
        << "nothing drawn in the daemon's window";
    ASSERT_TRUE(WaitFor([&] { return Screenshot(mode.second, &second) && second.pixels != first.pixels; },
                        std::chrono::seconds(20)))
        << "the water does not move";
    EXPECT_EQ(second.width, 640);  // the daemon's window covers the screen
    EXPECT_EQ(second.height, 400);
    EXPECT_GT(Distinct(second), 50u);
    EXPECT_GT(Lit(second), second.pixels.size() / 4);
    // The frames go through shared memory, as the server is local.
    EXPECT_TRUE(HasSegmentOf(mode.first)) << "no shared-memory segment made by rillora-preview";

    ProcessResult off = AsUser("xscreensaver-command", {"-deactivate"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_TRUE(WaitFor([&] { return kill(mode.first, 0) != 0; }, std::chrono::seconds(20)))
        << "-deactivate did not end rillora-preview";
    EXPECT_TRUE(WaitFor([&] { return !HasSegmentOf(mode.first); }, std::chrono::seconds(5)))
        << "rillora-preview left a shared-memory segment";
    // The daemon now fades the desktop back in (fadeSeconds, 3 by default);
    // a command sent before that has ended is lost with the fading process.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }

  // Whether a System V shared-memory segment that pid created exists.
  static bool HasSegmentOf(pid_t pid) {
    std::istringstream in(ReadFile("/proc/sysvipc/shm"));
    std::string line;
    std::getline(in, line);  // key shmid perms size cpid lpid nattch ...
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      long long key, id, perms, size, cpid;
      if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) return true;
    }
    return false;
  }

  xvfb_test::XvfbServer server_;
  std::string display_, root_, prefix_, home_, xwd_;
  DaemonUser user_;
  std::unique_ptr<Process> daemon_;
};

TEST_F(XScreenSaverDaemon, RunsRilloraOnSelectAndEndsItOnDeactivate) {
  // A new user: no ~/.xscreensaver until the set-up script makes one.
  ProcessResult setup = AsUser(prefix_ + "/bin/rillora-xscreensaver-setup", {});
  ASSERT_EQ(setup.exitCode, 0) << setup.err;
  EXPECT_NE(setup.out.find("xscreensaver-command -select 1\n"), std::string::npos) << setup.out;
  const std::string config = home_ + "/.xscreensaver";
  ASSERT_TRUE(FileExists(config));

  auto [first, full] = Command("xscreensaver", {"--no-splash", "--verbose"});
  daemon_ = std::make_unique<Process>(xvfb_test::FindOnPath(first), full, Env());
  // The daemon answers once its graphics process has started, which takes
  // a while on a loaded machine (once over a minute, in a full run beside
  // benchmarks); asking too often only adds to the load.
  ProcessResult asked;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((asked = AsUser("xscreensaver-command", {"-version"})).exitCode != 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(asked.exitCode, 0) << "the daemon did not start; xscreensaver-command -version said: " << asked.err
                               << asked.out;
  Picture water;
  ASSERT_NO_FATAL_FAILURE(ShowAndEnd(&water));

  // The programs line written the stock way, with --fps: the daemon reads
  // the changed file, and the overlay is drawn at the bottom left.
  std::string text = ReadFile(config);
  const std::string root = "rillora-preview --root";
  ASSERT_NE(text.find(root), std::string::npos) << text;
  text.replace(text.find(root), root.size(), root + " --fps");
  WriteFile(config, text);
  if (user_.other) {
    ASSERT_EQ(chown(config.c_str(), user_.uid, user_.gid), 0);
  }
  // The daemon reads the file again when it blanks the screen.
  Picture withFps;
  ASSERT_NO_FATAL_FAILURE(ShowAndEnd(&withFps));
  size_t overlay = 0;
  for (int y = withFps.height * 3 / 4; y < withFps.height; ++y) {
    for (int x = 0; x < withFps.width / 2; ++x) overlay += withFps.At(x, y) == 0xFFAF5Fu;
  }
  EXPECT_GT(overlay, 50u) << "no frame-rate overlay at the bottom left";
}

}  // namespace
}  // namespace previewtest
