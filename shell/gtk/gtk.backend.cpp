// Backend::run of the GTK shell: guard, display, web context, app, windows,
// setup, loop, shutdown.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/single_instance.h"
#include "shell/instance.h"
#include "shell/gtk/internal.h"

namespace shell {

namespace {

using gtk::MainLoop;
using gtk::ShellApp;

class GtkBackend final : public Backend {
public:
  explicit GtkBackend(GtkOptions options) : options_(std::move(options)) {}

  Result<int> run(Assembly assembly, AppContext context, std::vector<std::string> args) override {
    // Shared: a worker may still answer a page after run() has returned.
    auto loop = std::make_shared<MainLoop>();
    // Read only by tasks on this thread, which run after it is set.
    ShellApp* current = nullptr;

    // Before the display: a second start hands over and ends without one.
    std::unique_ptr<platform::SingleInstanceGuard> guard;
    auto claimed = claim_instance(
        assembly, context, args, [loop](std::function<void()> fn) { loop->post(std::move(fn)); },
        [&current]() -> App* { return current; });
    if (!claimed)
      return brenvo::err(claimed.error());
    if (claimed->forwarded)
      return 0;
    guard = std::move(claimed->guard);

    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return brenvo::err(std::string("cannot open the display ") +
                         (display && *display ? display : "(DISPLAY is not set)"));
    }
    if (GdkPixbuf* icon = gtk::icon_pixbuf(context.icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    std::string why;
    auto env = gtk::make_web_environment(context, options_, &why);
    if (!env)
      return brenvo::err("web view: " + why);

    Result<int> outcome = 0;
    {
      ShellApp app(loop, assembly, context, options_, *env, args);
      current = &app;
      outcome = run_app(app, assembly, context);
      // Dialogs first: a released worker may still get its answer out.
      app.shut_down();
      current = nullptr;
    }
    gtk::free_web_environment(*env);
    return outcome;
  }

private:
  static Result<int> run_app(ShellApp& app, Assembly& assembly, const AppContext& context) {
    auto channel = gtk::start_test_channel(app);
    if (!channel)
      return brenvo::err(channel.error());
    for (const auto& manage : assembly.managed)
      manage(app);
    for (const auto& cfg : context.windows)
      if (auto w = app.create_window(cfg); !w)
        return brenvo::err("cannot create window " + cfg.label + ": " + w.error());
    if (assembly.setup) {
      Status st = brenvo::err("");
      try {
        st = assembly.setup(app);
      } catch (const std::exception& e) {
        st = brenvo::err(e.what());
      }
      if (!st)
        return brenvo::err("setup failed: " + st.error());
    }
    return app.loop().run();
  }

  GtkOptions options_;
};

} // namespace

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace shell
