#include <chrono>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/internal.h"
#include "platform/linux/spawn.h"

#include <X11/Xlib.h>
#undef Status // Xlib's; ours is brenvo::Status

namespace platform {

namespace {

// xclip's copy left behind takes the selection when it first runs, which on a
// loaded machine can be well after the command has ended; a paste before
// then gets the old text. So the offer counts once the server names a new
// owner.
class SelectionOwner {
public:
  explicit SelectionOwner(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_) {
      clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
      before_ = XGetSelectionOwner(d_, clipboard_);
    }
  }
  ~SelectionOwner() {
    if (d_)
      XCloseDisplay(d_);
  }
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  bool changed_within(std::chrono::milliseconds bound) {
    if (!d_)
      return true; // nothing to watch with; xclip itself said it worked
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const Window now = XGetSelectionOwner(d_, clipboard_);
      if (now != None && now != before_)
        return true;
      if (std::chrono::steady_clock::now() >= end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  Display* d_;
  Atom clipboard_ = None;
  Window before_ = None;
};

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
    SelectionOwner owner(display_);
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
    if (!owner.changed_within(std::chrono::seconds(10)))
      return brenvo::err("xclip did not take the clipboard");
    return {};
  }

  std::string display_;
};

} // namespace

std::shared_ptr<Clipboard> make_xclip_clipboard(const std::string& display_name) {
  return std::make_shared<XclipClipboard>(display_name);
}

} // namespace platform
