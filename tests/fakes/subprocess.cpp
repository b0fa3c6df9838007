/*
 * Starts a child with posix_spawn, reads its stdout through a pipe and reaps it with waitpid.
 * read_line() and read_rest() share buf_, which holds bytes already read but not yet returned, so
 * the two can be mixed without losing output. wait() stores the exit status, and the other methods
 * consult it before they signal the pid. run() combines these steps for a program that is simply
 * run to its end.
 */
#include "fakes/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fake {

namespace {
using Clock = std::chrono::steady_clock;
// Clamped at 0 because poll() takes a negative timeout as no limit at all.
int ms_left(Clock::time_point deadline) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return d < 0 ? 0 : static_cast<int>(d);
}
} // namespace

Subprocess::Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                       bool capture_stdout, bool merge_stderr) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos)
      merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v.empty())
      merged.erase(k);
    else
      merged[k] = v;
  }
  std::vector<std::string> envs;
  for (auto& [k, v] : merged)
    envs.push_back(k + "=" + v);
  std::vector<char*> cenv, cargv;
  // The pointers refer into the strings of envs, so they are taken only once it is complete;
  // growing it further could move them.
  for (auto& s : envs)
    cenv.push_back(s.data());
  cenv.push_back(nullptr);
  for (auto& s : argv)
    cargv.push_back(s.data());
  cargv.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    // O_CLOEXEC keeps both pipe ends from leaking into other children; the copies made by dup2 do
    // not carry the flag, so this child keeps its stdout.
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (merge_stderr)
      posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write end, or reading would never reach EOF after the child exits.
  if (capture_stdout)
    ::close(fds[1]);
  // On failure pid_ stays -1, which is how started() reports it; no exception is thrown.
  if (rc != 0) {
    if (capture_stdout)
      ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = capture_stdout ? fds[0] : -1;
}

Subprocess::~Subprocess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(kHangMs);
  }
  if (out_fd_ >= 0)
    ::close(out_fd_);
}

std::optional<std::string> Subprocess::read_line(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Lines left from an earlier read are returned first, without polling, even when the pipe is
    // already closed.
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0)
      return std::nullopt;
    struct pollfd p = {out_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, ms_left(deadline));
    if (r <= 0)
      return std::nullopt;
    char tmp[4096];
    ssize_t n = ::read(out_fd_, tmp, sizeof tmp);
    // At EOF a last line without LF is still returned; the call after that gives none.
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      if (buf_.empty())
        return std::nullopt;
      std::string line = buf_;
      buf_.clear();
      return line;
    }
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

std::string Subprocess::read_rest(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_fd_ >= 0 && ms_left(deadline) > 0) {
    struct pollfd p = {out_fd_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0)
      break;
    char tmp[4096];
    ssize_t n = ::read(out_fd_, tmp, sizeof tmp);
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      break;
    }
    buf_.append(tmp, static_cast<size_t>(n));
  }
  std::string all = buf_;
  buf_.clear();
  return all;
}

std::optional<int> Subprocess::wait(int timeout_ms) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_)
    return status_;
  if (pid_ <= 0)
    return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Checked after waitpid, so a timeout of 0 still polls once; running() relies on that.
    if (ms_left(deadline) == 0)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Subprocess::running() { return pid_ > 0 && !wait(0); }

void Subprocess::kill_now() {
  // Once reaped, the pid may belong to another process, so it is no longer signalled.
  if (pid_ > 0 && !status_)
    ::kill(pid_, SIGKILL);
}

RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> env,
              int timeout_ms) {
  Subprocess p(std::move(argv), std::move(env));
  RunResult r;
  if (!p.started())
    return r;
  // Output is drained before waiting, because a child that fills the pipe blocks until someone
  // reads and would not exit.
  r.out = p.read_rest(timeout_ms);
  auto code = p.wait(timeout_ms);
  if (!code) {
    p.kill_now();
    p.wait(kHangMs);
    return r;
  }
  r.code = *code;
  return r;
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp");
  return tmpl;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string spoilt_at(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "текст испорчен со строки " + std::to_string(line) + ", знака " + std::to_string(column);
}

void write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool file_exists(const std::string& path) {
  // lstat does not follow links, so a dangling symlink counts as existing.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

} // namespace fake
