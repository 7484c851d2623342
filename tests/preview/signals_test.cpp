// The signals that end a run: each ends it through Stop and Destroy, and
// SIGTERM ends an on-screen run in bounded time even when the X server has
// stopped answering.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "preview_process.h"
#include "xvfb_server.h"

namespace previewtest {
namespace {

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

TEST(PreviewSignals, EachStopSignalEndsAHeadlessRunCleanly) {
  struct Case {
    int signal;
    int exitCode;
  };
  const Case cases[] = {
      {SIGTERM, 0}, {SIGINT, 128 + SIGINT}, {SIGHUP, 128 + SIGHUP}, {SIGQUIT, 128 + SIGQUIT},
      {SIGUSR1, 128 + SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string dir = TempDir("signal");
    const std::string log = dir + "/calls.log";
    Process p(PreviewPath(),
              {"--addon", kProbe, "--seed", "1", "--frames", "10000000", "--size", "16x16", "--contact-sheet",
               dir + "/sheet.png", "--every", "100000"},
              {"RILLORA_PROBE_LOG=" + log});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Render 5\n") != std::string::npos; },
                        std::chrono::seconds(30)));
    p.Signal(c.signal);
    ProcessResult r = p.Wait(std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::vector<std::string> calls = Lines(ReadFile(log));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "Stop");
    EXPECT_EQ(calls.back(), "Destroy");
  }
}

#if RILLORA_TESTS_HAVE_X11
// The server is stopped (SIGSTOP) while the preview draws into its window:
// the preview blocks inside Xlib, and SIGTERM must still end it.
TEST(PreviewSignals, SigtermEndsAWindowRunWhoseServerHasStopped) {
  xvfb_test::XvfbServer server;
  const std::string display = server.Start("320x240x24");
  if (display.empty()) GTEST_SKIP() << "Xvfb is not installed (or did not start)";
  const std::string dir = TempDir("stalled-x");
  const std::string log = dir + "/calls.log";
  Process p(PreviewPath(), {"--addon", kProbe, "--seed", "1", "--window", "--size", "64x48"},
            {"DISPLAY=" + display, "XSCREENSAVER_WINDOW=", "RILLORA_PROBE_LOG=" + log});
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(log).find("Render 5\n") != std::string::npos; }, std::chrono::seconds(30)));
  kill(server.Pid(), SIGSTOP);
  // Give the preview time to block on the server.
  WaitFor([] { return false; }, std::chrono::milliseconds(300));
  p.Signal(SIGTERM);
  // The bound is about a second; the margin is for a busy machine.
  ProcessResult r = p.Wait(std::chrono::seconds(10));
  server.Stop();
  EXPECT_FALSE(r.timedOut) << "still running 10 s after SIGTERM";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LE(Lines(r.err).size(), 1u) << r.err;
}
#endif

}  // namespace
}  // namespace previewtest
