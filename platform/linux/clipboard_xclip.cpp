#include <chrono>

#include "platform/clipboard.h"
#include "platform/linux/internal.h"
#include "platform/linux/spawn.h"

namespace platform {

namespace {

class XclipClipboard : public Clipboard {
public:
  explicit XclipClipboard(std::string display) : display_(std::move(display)) {}

  brenvo::Status set_text(const std::string& utf8) override { return offer("UTF8_STRING", utf8); }
  brenvo::Status set_png(const std::string& png) override { return offer("image/png", png); }

private:
  brenvo::Status offer(const char* target, const std::string& bytes) {
    if (display_.empty())
      return brenvo::err("no X11 display");
    if (!detail::find_on_path("xclip"))
      return brenvo::err("xclip is not installed");
    detail::SpawnOptions o;
    o.program = "xclip";
    o.search_path = true;
    o.args = {"-selection", "clipboard", "-t", target, "-i"};
    o.env = {{"DISPLAY", display_}};
    o.input = bytes;
    o.stdio = detail::Stdio::null;
    // xclip reads its input, leaves a copy behind to own the selection and
    // exits; the copy must not end with our terminal or process group.
    o.group = detail::Group::session;
    o.ending = detail::Ending::run_to_end;
    o.limit = std::chrono::seconds(10);
    auto r = detail::spawn(o);
    if (!r)
      return brenvo::err(r.error());
    if (r->run.status != 0)
      return brenvo::err("xclip ended with code " + std::to_string(r->run.status));
    return {};
  }

  std::string display_;
};

} // namespace

std::shared_ptr<Clipboard> make_xclip_clipboard(const std::string& display_name) {
  return std::make_shared<XclipClipboard>(display_name);
}

} // namespace platform
