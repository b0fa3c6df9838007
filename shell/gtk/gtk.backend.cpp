// Backend::run of the GTK shell: one ShellApp through the engine's run.
#include "shell/gtk/internal.h"

namespace shell {

namespace {

class GtkBackend final : public Backend {
public:
  explicit GtkBackend(GtkOptions options) : options_(std::move(options)) {}

  Result<int> run(Assembly assembly, AppContext context, std::vector<std::string> args) override {
    // Shared: a worker may still answer a page after run() has returned.
    auto loop = std::make_shared<gtk::MainLoop>();
    gtk::ShellApp app(std::move(loop), assembly, context, options_, std::move(args));
    return app.run();
  }

private:
  GtkOptions options_;
};

} // namespace

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace shell
