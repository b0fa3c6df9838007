// The system clipboard, shaped after SetClipboardData with CF_UNICODETEXT or
// the registered format "PNG". On
// Linux the X11 CLIPBOARD selection needs a live owner: xclip, left running in
// the background, serves it until another program takes the clipboard.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

class Clipboard {
public:
  virtual ~Clipboard() = default;
  // Text as UTF-8 bytes; the error says why it could not be set.
  virtual brenvo::Status set_text(const std::string& utf8) = 0;
  // A PNG file's bytes, unchanged, offered as "image/png" and nothing else.
  virtual brenvo::Status set_png(const std::string& png) = 0;
};

// The clipboard of an X11 display through xclip on $PATH.
std::shared_ptr<Clipboard> make_xclip_clipboard(const std::string& display_name);

} // namespace platform
