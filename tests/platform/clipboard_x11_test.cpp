// The clipboard under Xvfb, read back with xclip as another program would.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "fakes/gtk_control.h"
#include "platform/capture.h"

namespace {

using namespace platform;

TEST(XclipClipboard, TextReadsBackByteForByte) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  auto clipboard = make_xclip_clipboard(x.display());
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"badge", "/do Жетон №7 \"ЛСПД\"; $HOME `x` \\n."},
      {"lines", "first\nsecond\r\n\ttabbed"},
      {"larger than one transfer", std::string(1 << 20, 'z') + "ё"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(clipboard->set_text(c.text).ok()) << c.label;
    auto back = run_captured("/usr/bin/env",
                             {"DISPLAY=" + x.display(), "xclip", "-o", "-selection", "clipboard",
                              "-t", "UTF8_STRING"},
                             std::chrono::seconds(20));
    ASSERT_TRUE(back.ok()) << c.label << ": " << back.error();
    EXPECT_EQ(back->status, 0) << c.label << ": " << back->err;
    EXPECT_EQ(back->out, c.text) << c.label;
  }
}

TEST(XclipClipboard, NoDisplayIsAnError) {
  EXPECT_FALSE(make_xclip_clipboard("")->set_text("x").ok());
}

} // namespace
