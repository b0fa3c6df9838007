// The clipboard under Xvfb, read back with xclip as another program would.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include "base/png.h"
#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"
#include "platform/run_output.h"

namespace {

using namespace platform;

// Offers text or a PNG on the clipboard of a private X server and reads it back with a separate
// xclip process. X stores no copy of a selection: the process that owns it answers each request,
// so a read succeeds only while the xclip holding the offer is alive. Tests that need a display
// are skipped without Xvfb.
TEST(XclipClipboard, TextReadsBackByteForByte) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  auto clipboard = make_xclip_clipboard(x.display());
  // The first text would change if a shell expanded it, the second if line ends were converted.
  // The last is 1048576 letters plus a two-byte one, 1048578 bytes.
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
    auto back = run_and_read(
        "/usr/bin/env",
        {"DISPLAY=" + x.display(), "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
        fake::kHang);
    ASSERT_TRUE(back.ok()) << c.label << ": " << back.error();
    EXPECT_EQ(back->status, 0) << c.label << ": " << back->err;
    EXPECT_EQ(back->out, c.text) << c.label;
  }
}

// The copy of xclip that owns the selection may run late on a loaded
// machine; an offer counts only once it does, or a paste right after it
// would get the text before. An xclip on $PATH here takes its time.
TEST(XclipClipboard, AnOfferIsDoneOnlyOnceTheSelectionIsTaken) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  const std::string dir = fake::make_temp_dir();
  {
    std::ofstream f(dir + "/xclip");
    // The script swallows its input and exits at once, while the real xclip starts half a second
    // later in the background. Its output goes to /dev/null so that it holds no pipe of the caller
    // open.
    f << "#!/bin/sh\n"
         "input=$(mktemp)\n"
         "cat > \"$input\"\n"
         "( sleep 0.5; /usr/bin/xclip \"$@\" < \"$input\"; rm -f \"$input\" ) >/dev/null 2>&1 &\n";
  }
  ASSERT_EQ(chmod((dir + "/xclip").c_str(), 0755), 0);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // A bare xclip now finds the script first; the reads below name /usr/bin/xclip in full to get
  // past it.
  setenv("PATH", (dir + ":" + old_path).c_str(), 1);
  auto clipboard = make_xclip_clipboard(x.display());
  // By the second offer the selection already has an owner, so finding just any owner there would
  // return "first offer".
  for (const std::string text : {"first offer", "second offer"}) {
    ASSERT_TRUE(clipboard->set_text(text).ok()) << text;
    auto back = run_and_read("/usr/bin/env",
                             {"DISPLAY=" + x.display(), "/usr/bin/xclip", "-o", "-selection",
                              "clipboard", "-t", "UTF8_STRING"},
                             fake::kHang);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->out, text);
  }
  setenv("PATH", old_path.c_str(), 1);
}

// Noise compresses badly, so the picture crosses xclip's incremental transfer.
TEST(XclipClipboard, PngReadsBackByteForByte) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  // The fixed seed gives the same picture on each run, 1 MiB of raw pixels.
  std::mt19937 random(7);
  std::string rgba(512 * 512 * 4, '\0');
  for (auto& c : rgba)
    c = static_cast<char>(random());
  auto png = brenvo::png_encode_rgba(512, 512, rgba);
  ASSERT_TRUE(png) << png.error();
  auto clipboard = make_xclip_clipboard(x.display());
  ASSERT_TRUE(clipboard->set_png(*png).ok());
  auto back = run_and_read(
      "/usr/bin/env",
      {"DISPLAY=" + x.display(), "xclip", "-o", "-selection", "clipboard", "-t", "image/png"},
      fake::kHang);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->status, 0) << back->err;
  // EXPECT_TRUE with the sizes keeps a mismatch from printing both pictures as binary.
  EXPECT_TRUE(back->out == *png) << back->out.size() << " bytes back of " << png->size();
  // Nothing but the picture is offered.
  auto targets = run_and_read(
      "/usr/bin/env",
      {"DISPLAY=" + x.display(), "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
      fake::kHang);
  ASSERT_TRUE(targets.ok()) << targets.error();
  EXPECT_EQ(targets->out, "TARGETS\nimage/png\n");
}

TEST(XclipClipboard, NoDisplayIsAnError) {
  EXPECT_FALSE(make_xclip_clipboard("")->set_text("x").ok());
  EXPECT_FALSE(make_xclip_clipboard("")->set_png("\x89PNG").ok());
}

} // namespace
