// The assistant's folder and its one resumable downloader, for the model and
// for the engine archives: sources in order, a ".part" file resumed by HTTP
// range, HTML pages refused, progress on "dirudoz:ai".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/assistant/ai_config.h"
#include "platform/http.h"
#include "shell/shell.h"

namespace brenvo {

inline constexpr const char* kModelFileName = "Qwen2.5-3B-Instruct-Q4_K_M.gguf";

// app_data_dir + "dirudoz" + "ai", as a host path; creates nothing.
std::string ai_dir();
std::string model_path();

// The magic check of the model file; a wrong magic deletes it.
Status model_file_check(const std::string& path);
// At least the minimum size and the magic; may delete a wrong file.
bool model_ready(const AiConfig& c);
// Removes stale model files from ai_dir; never fails.
void model_dir_cleanup();

struct DownloadJob {
  shell::App* app = nullptr;
  std::vector<std::string> sources;
  std::string destination; // a host path
  std::string label;       // "Модель" or "Движок"
  uint64_t minimum_size = 0;
  float progress_start = 0;
  float progress_span = 0;
};

// Blocking: run it on a task's own thread. The stall and connect time-outs
// come from the configuration.
Status ai_model_download(const DownloadJob& job, const AiConfig& c);

// A GET as every request of the assistant's model side makes it: its
// User-Agent, the connect time-out, at most 20 redirects, http and https
// only, and never from https down to http.
platform::http::Request ai_http_get(const std::string& url, const AiConfig& c);

// bytes / 1 MiB as a whole number.
std::string mib_text(uint64_t bytes);

} // namespace brenvo
