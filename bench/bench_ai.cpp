// The assistant's two heavy steps as the model start runs them: the model
// download through ai_model_download (streamed into its ".part", synced,
// renamed), and the unpack of an engine archive through unpack_engine.
//   bench_ai download URL OUT_DIR MIN_SIZE
//   bench_ai unpack ARCHIVE DIR
// Exit 0 when the step succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/assistant/ai_download.h"
#include "core/assistant/ai_engine.h"

namespace {

// No windows: the notes go nowhere.
class Quiet : public shell::App {
public:
  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  brenvo::Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig&) override {
    return brenvo::err("no windows");
  }
  void emit(const std::string&, const shell::ordered_json&) override {}
  void post(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  brenvo::Status create_tray(const shell::TraySpec&) override { return {}; }
  shell::Dialogs& dialogs() override { std::abort(); }
  const std::vector<std::string>& args() const override { return args_; }

private:
  std::vector<std::string> args_;
};

} // namespace

int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  brenvo::Status s;
  if (step == "download" && argc == 5) {
    Quiet app;
    brenvo::AiConfig c;
    brenvo::DownloadJob job{&app, {argv[2]}, std::string(argv[3]) + "/" + brenvo::kModelFileName,
                            "Модель", std::strtoull(argv[4], nullptr, 10), 28, 52};
    s = brenvo::ai_model_download(job, c);
  } else if (step == "unpack" && argc == 4) {
    s = brenvo::unpack_engine(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: bench_ai download URL OUT_DIR MIN_SIZE | unpack ARCHIVE DIR\n");
    return 64;
  }
  if (!s)
    std::fprintf(stderr, "%s\n", s.error().c_str());
  return s ? 0 : 1;
}
