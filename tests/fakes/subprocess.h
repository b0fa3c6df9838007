// Child processes for whole-process tests: argv and environment of our
// choosing, stdout captured line by line, exit awaited with a deadline.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {

class Subprocess {
public:
  // env entries replace or add to the current environment; an empty value
  // removes the variable.
  Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
             bool capture_stdout = true, bool merge_stderr = false);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Next stdout line (without LF) within timeout_ms; none on EOF or time-out.
  std::optional<std::string> read_line(int timeout_ms);
  // Everything else on stdout until EOF (bounded by timeout_ms).
  std::string read_rest(int timeout_ms);
  // Exit status (exit code, or 128+signal); none when still running at the deadline.
  std::optional<int> wait(int timeout_ms);
  bool running();
  void kill_now();

private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

// The bound of a wait for a process or its output: one only a hang reaches,
// a hundred times and more what the slowest step (a program started under
// the sanitizers) takes on a quiet machine.
inline constexpr int kHangMs = 300000;
// The same bound for a wait on a clock or a condition.
inline constexpr std::chrono::milliseconds kHang{kHangMs};

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs to completion (killed after timeout_ms, code -1).
RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
              int timeout_ms = kHangMs);

std::string make_temp_dir();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// Where a stored file's text stops being JSON as the player is told it
// ("текст испорчен со строки L, знака C"), from a byte offset of a text with
// LF line ends: the line and character (both from 1) as an editor shows them.
std::string spoilt_at(const std::string& text, size_t offset);

} // namespace fake
