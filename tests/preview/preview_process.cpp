// preview_process.cpp — fork/exec with output to files; no shell involved.

#include "preview_process.h"

#include "scratch_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a child with its input from /dev/null and its output in two files, polls it with waitpid,
// and reads the files back once it has ended. The files sit in a folder of the Process's own,
// which the destructor deletes after killing a child still running. reaped_ and status_ tie the
// methods together: once the child has been collected its pid may be reused, so it must not be
// signalled or waited for again.
extern char** environ;

namespace previewtest {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string PreviewPath() { return RILLORA_PREVIEW_EXE; }

std::string TempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  return testsupport::ScratchDir(base != nullptr ? base : "/tmp", "rillora-preview-test", tag);
}

// A missing file reads as an empty string, so a caller can poll a log that the child has not
// created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::function<void()>& childSetup) {
  dir_ = TempDir("proc");
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const std::string& change : env) {
    std::string name = change.substr(0, change.find('='));
    // The "=" in the prefix keeps a change to TERM from removing TERMINAL.
    std::erase_if(environment, [&name](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    // For "A=1" the size 3 exceeds 1 + 1, so it is added; "A=" has size 2 and only removes.
    if (change.size() > name.size() + 1) environment.push_back(change);
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  // These pointers lead into argv and environment, which must not change before the exec.
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string outPath = dir_ + "/out", errPath = dir_ + "/err";
  pid_ = fork();
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs after the redirections, so it can replace them, for example putting a pipe on
    // descriptor 1.
    if (childSetup) childSetup();
    execve(program.c_str(), argp.data(), envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Process::Signal(int signal) {
  if (!reaped_ && pid_ > 0) kill(pid_, signal);
}

bool Process::Running() {
  if (reaped_) return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

ProcessResult Process::Wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  // Running stores the exit status as it polls, so status_ is already set when this succeeds.
  if (!WaitFor([this] { return !Running(); }, timeout)) {
    result.timedOut = true;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.out = ReadFile(dir_ + "/out");
  result.err = ReadFile(dir_ + "/err");
  return result;
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  Process p(program, args, env);
  return p.Wait();
}

ProcessResult RunPreview(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return RunProgram(PreviewPath(), args, env);
}

}  // namespace previewtest
