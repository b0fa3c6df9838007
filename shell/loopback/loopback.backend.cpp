// Backend::run of the loopback shell: one LoopbackApp through the engine's run.
#include "shell/loopback/app.h"

namespace shell {

namespace {

class LoopbackBackend final : public Backend {
public:
  explicit LoopbackBackend(LoopbackOptions options) : options_(std::move(options)) {}

  Result<int> run(Assembly assembly, AppContext context, std::vector<std::string> args) override {
    // Declared first so it is destroyed last: posted work may still arrive.
    loopback::MainLoop loop;
    loopback::LoopbackApp app(loop, assembly, context, options_, std::move(args));
    return app.run();
  }

private:
  LoopbackOptions options_;
};

} // namespace

std::unique_ptr<Backend> make_loopback_backend(LoopbackOptions options) {
  return std::make_unique<LoopbackBackend>(std::move(options));
}

} // namespace shell
