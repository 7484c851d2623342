// The preview as a program: its errors, the host's order of calls (checked
// with the probe add-on, which logs them), the pictures it writes, the seed,
// and SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdio>
#include <thread>

#include "png_read.h"
#include "preview_process.h"
#include "probe_colour.h"
#include "trace/trace_device.h"

namespace previewtest {
namespace {

// Runs the preview as a child process and judges it from outside, by exit code, stdout, stderr,
// the files it writes and the log the probe add-on keeps. Most tests create a ProbeRun, hand its
// Env to RunPreview together with --addon, and read Calls once the child has ended. Two tests near
// the end pass no --addon and so run the program's default add-on. The SIGTERM test needs a child
// that is still running and uses Process directly, and the progress bar test forks by hand to put
// a terminal on stderr.
const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

// A run of the probe add-on with its log in a fresh folder.
struct ProbeRun {
  // Must stay declared before log, whose initialiser reads it; members are initialised in the
  // order of declaration.
  std::string dir = TempDir("probe");
  std::string log = dir + "/calls.log";
  // With no list given, the presets variable is left out and the probe offers its own two, calm
  // and storm, so storm has index 1.
  std::vector<std::string> Env(const std::string& presets = "") const {
    std::vector<std::string> env = {"RILLORA_PROBE_LOG=" + log};
    if (!presets.empty()) env.push_back("RILLORA_PROBE_PRESETS=" + presets);
    return env;
  }
  // Reads the log anew on each call, so call it after the child has ended to see the whole run.
  std::vector<std::string> Calls() const { return Lines(ReadFile(log)); }
};

// One failure is one stderr line that starts with the program's name, with nothing on stdout.
// Searching backwards from position 0 can match only at the very start, which makes rfind a prefix
// test. Exit code 2 goes with a wrong request, such as a bad option or an unknown preset, and 1
// with a run that could not be set up.
void ExpectOneLineError(const ProcessResult& r, int exitCode, const std::string& part) {
  EXPECT_EQ(r.exitCode, exitCode) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("rillora-preview: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(PreviewCli, BadCommandLinesExitTwoWithOneLine) {
  // In the last case each option is valid alone; it is the trace device together with --out that
  // must be refused.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--frames", "0"}, {"--size", "wide"}, {"--device", "vulkan"}, {"-fps"},
      {"--device", "trace", "--out", "x"},
  };
  for (const auto& args : cases) {
    ProcessResult r = RunPreview(args);
    EXPECT_EQ(r.exitCode, 2) << args[0] << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(PreviewCli, HelpAndVersionGoToStandardOutput) {
  ProcessResult help = RunPreview({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--contact-sheet FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--device soft|gl|trace"), std::string::npos);
  EXPECT_EQ(help.err, "");
  ProcessResult version = RunPreview({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("rillora-preview ", 0), 0u);
}

TEST(PreviewCli, AddonFolderProblemsAreOneLineFailures) {
  std::string empty = TempDir("empty-addon");
  std::string broken = TempDir("broken-addon");
  // The file has the expected name but is no library, so the run gets past the check for a missing
  // file and fails on loading.
  std::ofstream(broken + "/screensaver.rillora.so") << "not a library";
  // Putting the plain file inside the "empty" folder does no harm: that case only needs the
  // library to be absent.
  std::string file = empty + "/plain-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string addon;
    std::string expected;
  };
  // Each case gets one step further than the one before: no such path, not a folder, no library in
  // it, a library that won't load, and one that loads but lacks an export.
  const Case cases[] = {
      {"/nonexistent/rillora", "add-on folder not found: /nonexistent/rillora"},
      {file, "not an add-on folder"},
      {empty, "screensaver.rillora.so is missing"},
      {broken, "cannot load " + broken + "/screensaver.rillora.so"},
      {RILLORA_PARTIAL_ADDON_DIR, "lacks the export \"SetSetting\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addon);
    ExpectOneLineError(RunPreview({"--addon", c.addon, "--seed", "1", "--frames", "1"}), 1, c.expected);
  }
}

TEST(PreviewCli, UnknownPresetListsTheChoices) {
  ProbeRun probe;
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--preset", "gale"}, probe.Env());
  ExpectOneLineError(r, 2, "no preset \"gale\"; choose one of: calm, storm");
  // Refused before any run began.
  for (const std::string& call : probe.Calls()) EXPECT_EQ(call.rfind("Start", 0), std::string::npos) << call;
}

// A preset name typed by a person matches without regard to letter case.
TEST(PreviewCli, PresetNamesIgnoreLetterCase) {
  for (const char* name : {"storm", "STORM", "sToRm"}) {
    ProbeRun probe;
    // The list holds "Calm,Storm", so every spelling of storm must end up as index 1 in the log.
    ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "1", "--preset", name},
                                 probe.Env("Calm,Storm"));
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    std::vector<std::string> calls = probe.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetSetting preset 1"), calls.end()) << name;
  }
}

TEST(PreviewCli, VideoWithoutFfmpegSaysHowToGetIt) {
  // The PATH entry points at a folder that does not exist, so the result is the same on machines
  // that have ffmpeg installed.
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--video", TempDir("video") + "/v.mp4"},
                               {"PATH=/nonexistent"});
  ExpectOneLineError(r, 1, "--video needs ffmpeg, which is not on the PATH");
  // ExpectOneLineError has already required a single line, so the install hint has to share it
  // with the error.
  EXPECT_NE(r.err.find("apt-get install ffmpeg"), std::string::npos);
}

TEST(PreviewCli, WindowWithoutADisplayIsAnError) {
  // DISPLAY is passed empty here, not removed; an empty value must count as not set.
  ExpectOneLineError(RunPreview({"--addon", kProbe, "--seed", "1", "--window"}, {"DISPLAY="}), 1,
                     "no X display: DISPLAY is not set");
}

TEST(PreviewCli, ListPresetsInTheHostsOrder) {
  ProbeRun probe;
  ProcessResult r = RunPreview({"--addon", kProbe, "--list-presets"}, probe.Env("zeta,alpha,mid"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "zeta\nalpha\nmid\n");  // as GetSettings gives them, not sorted
  std::vector<std::string> calls = probe.Calls();
  // Guards the fixed indexes below, the highest of which is 3. Entry 1 is the Create call, whose
  // full text the test of the host's order checks.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "get_addon");
  EXPECT_EQ(calls[2], "GetSettings");
  EXPECT_EQ(calls[3], "FreeSettings");
}

TEST(PreviewCli, HostCallsComeInTheHostsOrder) {
  ProbeRun probe;
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "42", "--preset", "storm", "--frames", "3", "--size",
                                "320x200", "--pixel-ratio", "1.5"},
                               probe.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::srand(42);  // the same C library as the child's: the add-on's first rand() after srand(42)
  // This must be the first draw after srand. The same number in the probe's Start line shows that
  // the child was seeded before Start and that nothing drew from rand() in between.
  const int firstRand = std::rand();
  const std::vector<std::string> expected = {
      "get_addon",
      "Create 320x200 ratio=1.5 device=yes name=screensaver.rillora path=" + kProbe,
      "GetSettings",
      "FreeSettings",
      "SetSetting preset 1",
      "Start preset=1 rand=" + std::to_string(firstRand),
      "Render 1",
      "Render 2",
      "Render 3",
      "Stop",
      "Destroy",
  };
  // Comparing the whole list also catches extra, missing or repeated calls. The settings must be
  // freed before the preset is set, and the preset set before Start.
  EXPECT_EQ(probe.Calls(), expected);
  EXPECT_NE(r.out.find("rendered 3 frames of preset storm at 320x200, seed 42"), std::string::npos) << r.out;
}

TEST(PreviewCli, RandomSeedIsPrintedAndRepeatsTheRun) {
  ProbeRun probe;
  ProcessResult r = RunPreview({"--addon", kProbe, "--frames", "1"}, probe.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string marker = "repeat this run with --seed ";
  size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  // stoul stops at the first character that is not a digit, so text after the seed does not
  // matter.
  unsigned seed = static_cast<unsigned>(std::stoul(r.err.substr(at + marker.size())));
  std::srand(seed);
  // The newline makes the number match as a whole; without it, rand=12 would also be found in
  // rand=123.
  EXPECT_NE(ReadFile(probe.log).find("rand=" + std::to_string(std::rand()) + "\n"), std::string::npos);
}

// The --stats line: "rillora-preview: stats frames=N wall_ms=W cpu_ms=C
// core_percent=P threads=T", read back field by field; nullopt when it does
// not parse.
struct StatsLine {
  long long frames;
  double wallMs, cpuMs, corePercent;
  int threads;
};

std::optional<StatsLine> ParseStats(const std::string& line) {
  StatsLine s{};
  char end = 0;
  // The trailing %c detects leftover text. A line ending in "threads=3" gives five conversions and
  // passes, "threads=3x" gives six and is rejected, and a missing field gives fewer than five.
  if (std::sscanf(line.c_str(),
                  "rillora-preview: stats frames=%lld wall_ms=%lf cpu_ms=%lf core_percent=%lf threads=%d%c", &s.frames,
                  &s.wallMs, &s.cpuMs, &s.corePercent, &s.threads, &end) != 5) {
    return std::nullopt;
  }
  return s;
}

TEST(PreviewCli, StatsLineOnlyWhenAskedAndItParses) {
  // Headless: one thread per core; paced (and on screen): one while the
  // frames are on time; --threads: that many.
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which is taken as one thread. The
  // cap is 64, so 128 cores give 64.
  const int perCore = cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u));
  struct Case {
    std::vector<std::string> extra;
    long long frames;
    int threads;
  };
  const Case cases[] = {{{"--frames", "3"}, 3, perCore},
                        {{"--frames", "4", "--paced", "--frame-rate", "200"}, 4, 1},
                        {{"--frames", "2", "--threads", "3"}, 2, 3}};
  for (const Case& c : cases) {
    ProbeRun probe;
    std::vector<std::string> args = {"--addon", kProbe, "--seed", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The run without --stats comes first and serves as the baseline. The seed is fixed so that
    // both runs print the same stdout and no note about a random seed adds a line to stderr.
    ProcessResult quiet = RunPreview(args, probe.Env());
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("stats"), std::string::npos) << quiet.err;

    args.push_back("--stats");
    ProcessResult r = RunPreview(args, probe.Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    // The stats must be the only line on stderr, which also means no progress bar when stderr is
    // not a terminal.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    const std::optional<StatsLine> stats = ParseStats(lines[0]);
    ASSERT_TRUE(stats.has_value()) << lines[0];
    EXPECT_EQ(stats->frames, c.frames);
    EXPECT_GT(stats->wallMs, 0.0);
    EXPECT_GE(stats->cpuMs, 0.0);
    EXPECT_GE(stats->corePercent, 0.0);
    EXPECT_EQ(stats->threads, c.threads) << lines[0];
    EXPECT_EQ(r.out, quiet.out) << "the stats go to stderr only";
  }
}

TEST(PreviewCli, PacedRunKeepsTheFramePeriod) {
  // Five frames at 20 a second start 50 ms apart: at least 200 ms from the
  // first to the last, where an unpaced probe run takes a few milliseconds.
  ProbeRun probe;
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "5", "--paced", "--frame-rate", "20",
                                "--stats"},
                               probe.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // at() throws when there is no line, so the test fails in a defined way.
  const std::optional<StatsLine> stats = ParseStats(Lines(r.err).at(0));
  ASSERT_TRUE(stats.has_value()) << r.err;
  // wall_ms is taken as the time per frame, so it is multiplied by the five frames. The four gaps
  // of 50 ms make 200 ms in total, or 40 ms per frame at the least.
  EXPECT_GE(stats->wallMs * 5, 200.0);
}

TEST(PreviewCli, ContactSheetShowsTheChosenFramesInOrder) {
  ProbeRun probe;
  std::string sheetPath = probe.dir + "/sheet.png";
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "10", "--size", "120x90",
                                "--contact-sheet", sheetPath},
                               probe.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Picture sheet;
  ASSERT_TRUE(ReadPng(sheetPath, &sheet));
  // 10 frames (fewer than 12): all of them, 4 a row, thumbnails at full size.
  const int gap = 4, tw = 120, th = 90, columns = 4, rows = 3;
  // There is a gap on both outer edges as well as between thumbnails: 4 * 120 + 5 * 4 = 500 wide,
  // and 3 * 90 + 4 * 4 = 286 high.
  EXPECT_EQ(sheet.width, columns * tw + (columns + 1) * gap);
  EXPECT_EQ(sheet.height, rows * th + (rows + 1) * gap);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 10; ++i) {
    // Samples the centre of each thumbnail. For i = 5, column 1 and row 1, that is x = 4 + 124 +
    // 60 = 188 and y = 4 + 94 + 45 = 143.
    int x = gap + (i % columns) * (tw + gap) + tw / 2;
    int y = gap + (i / columns) * (th + gap) + th / 2;
    const int frame = i + 1;
    // Unpainted frames show the black of the host's clear before Render.
    uint32_t expected = probe::Painted(frame) ? probe::FrameColour(0, frame) : 0xFF000000u;
    EXPECT_EQ(sheet.At(x, y), expected) << "frame " << frame;
    seen.push_back(sheet.At(x, y));
  }
  // Painted thumbnails all differ from one another.
  for (size_t a = 0; a < seen.size(); a += 2) {
    // The step of 2 visits frames 1, 3, 5, 7 and 9 only; the unpainted frames are all the same
    // black and would compare equal.
    for (size_t b = a + 2; b < seen.size(); b += 2) EXPECT_NE(seen[a], seen[b]) << a << " " << b;
  }
}

TEST(PreviewCli, OutWritesEveryKthFrame) {
  ProbeRun probe;
  // The test does not create this folder, so the preview has to.
  std::string out = probe.dir + "/frames";
  ProcessResult r = RunPreview(
      {"--addon", kProbe, "--seed", "1", "--frames", "7", "--size", "33x17", "--out", out, "--every", "3"},
      probe.Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path().filename());
  // directory_iterator gives entries in no set order.
  std::sort(files.begin(), files.end());
  // Only multiples of 3 are written; the last frame, 7, gets no file of its own.
  EXPECT_EQ(files, (std::vector<std::string>{"frame-0003.png", "frame-0006.png"}));
  Picture frame3;
  ASSERT_TRUE(ReadPng(out + "/frame-0003.png", &frame3));
  EXPECT_EQ(frame3.width, 33);
  EXPECT_EQ(frame3.height, 17);
  // The bottom right pixel of a 33 x 17 picture: an odd size and the far corner would show a wrong
  // row length or a picture cut short.
  EXPECT_EQ(frame3.At(32, 16), probe::FrameColour(0, 3));
}

TEST(PreviewCli, SigtermEndsAHeadlessRunCleanly) {
  ProbeRun probe;
  std::string sheetPath = probe.dir + "/sheet.png";
  // Ten million frames keep the run going until the signal comes. With --every 100000 the sheet
  // has 100 picks at most, the first of them frame 100000.
  Process p(PreviewPath(),
            {"--addon", kProbe, "--seed", "1", "--frames", "10000000", "--size", "16x16", "--contact-sheet",
             sheetPath, "--every", "100000"},
            probe.Env());
  // Waits until rendering is under way, so the signal does not arrive during start-up. The newline
  // keeps "Render 50" from matching.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(probe.log).find("Render 5\n") != std::string::npos; },
                      std::chrono::seconds(30)));
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait(std::chrono::seconds(30));
  EXPECT_FALSE(r.timedOut);
  // Exit code 0 means the program handled the signal and finished by itself; the log must then
  // show that the add-on was still stopped and destroyed, in that order.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> calls = probe.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Stop");
  EXPECT_EQ(calls.back(), "Destroy");
}

TEST(PreviewCli, ProgressBarOnlyOnATerminal) {
  const std::vector<std::string> args = {"--addon", kProbe, "--seed", "1", "--frames", "50", "--size", "8x8"};
  ProcessResult quiet = RunPreview(args);
  ASSERT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");  // a pipe or a file gets no bar

  // The same run with stderr on a pseudo-terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The terminal side can be opened only after both grantpt and unlockpt have succeeded.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied at
  // once.
  std::string terminal = ptsname(master);
  std::vector<std::string> argv = {PreviewPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  // execv wants an array of pointers that ends in null. The pointers refer to the strings in argv,
  // which must not change or grow from here on.
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(terminal.c_str(), O_RDWR);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // Only stderr becomes the terminal; stdout goes to /dev/null, so the text read back is what
    // was written to stderr.
    dup2(fd, 2);
    close(master);
    execv(argp[0], argp.data());
    // Reached only when execv fails. _exit leaves without running the test program's own exit
    // handlers in the child, and 127 fails the status check below.
    _exit(127);
  }
  std::string text;
  char buffer[256];
  // Drains the terminal before waiting, since a child blocked on a full terminal buffer would
  // never exit. The loop ends when read returns 0 or an error, which on Linux is what happens once
  // the child has closed its side.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(text.find("rendering ["), std::string::npos) << text;
  EXPECT_NE(text.find("50/50 frames"), std::string::npos) << text;
  // Carriage return followed by the terminal sequence that erases to the end of the line.
  EXPECT_NE(text.rfind("\r\033[K"), std::string::npos) << "the bar is erased at the end";
}

TEST(PreviewCli, TraceHoldsTheStartAndEveryFrame) {
  std::string dir = TempDir("trace");
  std::string path = dir + "/run.jsonl";
  ProcessResult r = RunPreview({"--seed", "3", "--frames", "2", "--size", "160x120", "--trace", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(path);
  std::vector<trace::TraceCall> calls = trace::ReadJsonLines(in);
  ASSERT_FALSE(calls.empty());
  // Calls made before the first Render are recorded as frame 0; rendered frames count from 1.
  EXPECT_EQ(calls.front().frame, 0);
  EXPECT_EQ(calls.back().frame, 2);
  // Each Render begins with the add-on's depth clear; the host adds no call.
  std::vector<trace::TraceCall> clears = trace::CallsNamed(calls, "Clear");
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[0].frame, 1);
  EXPECT_EQ(clears[1].frame, 2);

  // Without a file the record goes to standard output, the notes to stderr.
  ProcessResult toStdout = RunPreview({"--seed", "3", "--frames", "2", "--size", "160x120", "--device", "trace"});
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
  // The seed, frame count and size are those of the first run, so the two records must agree byte
  // for byte.
  EXPECT_EQ(toStdout.out, ReadFile(path));
}

// The real add-on: the README's main job in small.
TEST(PreviewCli, DefaultPresetRendersMovingWater) {
  std::string dir = TempDir("water");
  ProcessResult r = RunPreview({"--seed", "7", "--frames", "24", "--size", "240x135", "--every", "6",
                                "--contact-sheet", dir + "/sheet.png", "--out", dir + "/frames"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Picture sheet;
  ASSERT_TRUE(ReadPng(dir + "/sheet.png", &sheet));
  const int gap = 4, tw = 240, th = 135;
  // 24 frames with every sixth chosen gives frames 6, 12, 18 and 24: one row of four. The
  // thumbnails keep the full 240 x 135, so the sheet is 980 x 143.
  ASSERT_EQ(sheet.width, 4 * tw + 5 * gap);
  ASSERT_EQ(sheet.height, th + 2 * gap);
  std::vector<std::vector<uint32_t>> thumbs(4);
  for (int i = 0; i < 4; ++i) {
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) thumbs[i].push_back(sheet.At(gap + i * (tw + gap) + x, gap + y) & 0xFFFFFFu);
    }
    // After sorting, the first and last values are the smallest and largest, and they are equal
    // only if the whole thumbnail is one colour. The alpha byte was masked off above so that it
    // cannot make a difference.
    std::sort(thumbs[i].begin(), thumbs[i].end());
    EXPECT_NE(thumbs[i].front(), thumbs[i].back()) << "thumbnail " << i << " is one colour";
  }
  // The water moves: no two chosen frames alike.
  Picture a, b;
  ASSERT_TRUE(ReadPng(dir + "/frames/frame-0006.png", &a));
  ASSERT_TRUE(ReadPng(dir + "/frames/frame-0024.png", &b));
  // Compares the first and last of the four picks, 18 frames apart, at full size.
  EXPECT_NE(a.pixels, b.pixels);

  // The same seed gives the same pictures.
  std::string again = TempDir("water-again");
  ProcessResult r2 = RunPreview({"--seed", "7", "--frames", "24", "--size", "240x135", "--every", "6",
                                 "--contact-sheet", again + "/sheet.png"});
  ASSERT_EQ(r2.exitCode, 0) << r2.err;
  // Compares the files themselves, so the PNG encoding must be repeatable too. The second run has
  // no --out, so writing the single frames must not affect the sheet.
  EXPECT_EQ(ReadFile(dir + "/sheet.png"), ReadFile(again + "/sheet.png"));
}

}  // namespace
}  // namespace previewtest
