// Backend::run of the loopback shell: guard, socket, app, setup, loop, shutdown.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/single_instance.h"
#include "shell/instance.h"
#include "shell/loopback/app.h"

namespace shell {

namespace {

using loopback::LoopbackApp;
using loopback::MainLoop;

class LoopbackBackend final : public Backend {
public:
  explicit LoopbackBackend(LoopbackOptions options) : options_(std::move(options)) {}

  Result<int> run(Assembly assembly, AppContext context, std::vector<std::string> args) override {
    // Declared first so it is destroyed last: the guard's thread posts here.
    MainLoop loop;
    // Read only by tasks on this thread, which run after it is set.
    LoopbackApp* current = nullptr;

    std::unique_ptr<platform::SingleInstanceGuard> guard;
    auto claimed = claim_instance(
        assembly, context, args, [&loop](std::function<void()> fn) { loop.post(std::move(fn)); },
        [&current]() -> App* { return current; });
    if (!claimed)
      return brenvo::err(claimed.error());
    if (claimed->forwarded)
      return 0;
    guard = std::move(claimed->guard);

    auto token = loopback::random_token();
    if (!token)
      return brenvo::err(token.error());
    LoopbackApp app(loop, assembly, context, args);
    current = &app;
    loopback::Pages pages{options_.assets, options_.asset_table, context.csp};
    auto server = loopback::start_server(options_.port, *token, std::move(pages), app);
    if (!server)
      return brenvo::err(server.error());
    app.attach(server->get());
    const std::string url = (*server)->url();
    if (options_.print_listening) {
      std::fputs(("listening " + url + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    if (options_.on_listening)
      options_.on_listening(url);

    // Dialogs first: a released worker may still get its answer out.
    auto shut_down = [&] {
      app.close_dialogs();
      (*server)->stop();
      app.attach(nullptr);
    };

    for (const auto& manage : assembly.managed)
      manage(app);
    for (const auto& cfg : context.windows) {
      if (auto w = app.create_window(cfg); !w) {
        shut_down();
        return brenvo::err("cannot create window " + cfg.label + ": " + w.error());
      }
    }
    if (assembly.setup) {
      Status st = brenvo::err("");
      try {
        st = assembly.setup(app);
      } catch (const std::exception& e) {
        st = brenvo::err(e.what());
      }
      if (!st) {
        shut_down();
        return brenvo::err("setup failed: " + st.error());
      }
    }

    int code = loop.run();
    shut_down();
    return code;
  }

private:
  LoopbackOptions options_;
};

} // namespace

std::unique_ptr<Backend> make_loopback_backend(LoopbackOptions options) {
  return std::make_unique<LoopbackBackend>(std::move(options));
}

} // namespace shell
