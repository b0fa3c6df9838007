// The screenshot gallery on a fixture tree: listing, resolving ids inside the
// base folder, thumbnails, previews, the clipboard, delete and the openers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <png.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/png.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/handbook/chat.h"
#include "core/handbook/prefs.h"
#include "core/handbook/screenshot.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/libpng_file.h"
#include "fakes/temp_folders.h"
#include "platform/opener.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string encode(uint32_t w, uint32_t h, int color_type, int depth, const std::string& pixels) {
  return fake::libpng_file(w, h, color_type, depth, pixels);
}

const std::string kJpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);

class Gallery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(brenvo::register_core_commands());
    set_base(" " + base + "\t");
    app.manage(std::make_shared<brenvo::ChatDevices>(
        brenvo::ChatDevices{nullptr, nullptr, clipboard, {}}));
  }
  void TearDown() override {
    platform::set_shell_open_override(nullptr);
    platform::set_shell_reveal_override(nullptr);
  }
  void set_base(const std::string& path) {
    brenvo::Prefs p;
    p.screenshot.basePath = path;
    ASSERT_TRUE(brenvo::prefs_store(p));
  }
  void put(const std::string& rel, const std::string& bytes, time_t stamp = 1700000000) {
    const fs::path p = fs::path(base) / rel;
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(brenvo::write_file_atomic(p.string(), bytes));
    utimbuf t{stamp, stamp};
    ASSERT_EQ(utime(p.c_str(), &t), 0);
  }
  fake::Answer call(const char* name, json args = json::object()) {
    return fake::invoke_and_wait(app, name, std::move(args));
  }
  // Answered before it returns, as a command of the main thread is.
  fake::Answer call_now(const char* name) {
    return fake::invoke_and_wait(app, fake::page_call(name, json::object(), "dirudoz"),
                                 std::chrono::milliseconds(0));
  }
  // The process's resident size ("VmRSS") or its peak since the last reset
  // ("VmHWM"), in bytes.
  static uint64_t resident(const char* key) {
    uint64_t kb = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
      char line[256];
      const std::string want = std::string(key) + ": %lu kB";
      while (fgets(line, sizeof line, f))
        if (sscanf(line, want.c_str(), &kb) == 1)
          break;
      fclose(f);
    }
    return kb << 10;
  }
  // The peak starts again from what the process holds now, which it answers.
  static uint64_t reset_peak() {
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
      fputs("5", f);
      fclose(f);
    }
    return resident("VmRSS");
  }

  class FakeClipboard : public platform::Clipboard {
  public:
    std::vector<std::string> pngs;
    brenvo::Status set_text(const std::string&) override { return brenvo::err("text"); }
    brenvo::Status set_png(const std::string& png) override {
      pngs.push_back(png);
      return {};
    }
  };

  fake::TempFolders folders;
  std::string base = folders.root + "/shots";
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  fake::FakeApp app;
};

TEST(ThumbnailSize, StepsOfTheWidth) {
  const struct {
    uint32_t w, h;
    brenvo::ThumbSize want;
  } cases[] = {
      {700, 400, {700, 400, 1}},   {719, 100, {719, 100, 1}},   {720, 405, {360, 202, 2}},
      {1280, 720, {426, 240, 3}},  {1920, 1080, {384, 216, 5}}, {2560, 1440, {365, 205, 7}},
      {3840, 2160, {384, 216, 10}}, {0, 0, {1, 1, 1}},          {7200, 3, {360, 1, 20}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::thumbnail_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(Gallery, ListSkipsWhatIsNoShotAndSortsNewestFirst) {
  const std::string png = encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc");
  put("07.03.2025 09-05-03.png", png, 1741334703);
  put("TEMP_1.png", png, 1000);
  put("temp_1.png", png, 5000);
  put("old.JPEG", kJpeg, 1000);
  put("notes.txt", "x", 9000);
  put("Кат/temp_1234.png", png, 9000);
  put("Кат/x.jpg", kJpeg, 3000);
  put("Кат/deeper/y.png", png, 9000);
  put(".thumbs/z.png", png, 9000);
  // Named as shots but no regular files: none could ever be opened.
  put("Кат/x.png/inside.png", png, 9000);
  ASSERT_EQ(mkfifo((base + "/fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "/Кат/fifo.jpg").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = base + "/Кат/sock.png";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  auto a = call("dirudoz_screenshot_list");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.text,
            R"([{"id":"07.03.2025 09-05-03.png","name":"07.03.2025 09-05-03","folder":"","at":"07.03.2025 09-05-03","stamp":1741334703},)"
            R"({"id":"Кат\\x.jpg","name":"x","folder":"Кат","at":"x","stamp":3000},)"
            R"({"id":"old.JPEG","name":"old","folder":"","at":"old","stamp":1000},)"
            R"({"id":"TEMP_1.png","name":"TEMP_1","folder":"","at":"TEMP_1","stamp":1000}])");
  // Asked for by name all the same, each answers as no file, at once.
  for (const char* id : {"Кат\\x.png", "fifo.png", "Кат\\fifo.jpg", "Кат\\sock.png"})
    for (const char* cmd : {"dirudoz_screenshot_preview", "dirudoz_screenshot_thumb"})
      EXPECT_EQ(call(cmd, {{"id", id}}).error(), "файл не найден") << cmd << " " << id;
  fs::remove_all(base);
  EXPECT_EQ(call("dirudoz_screenshot_list").text, "[]");
}

// A name that is not UTF-8 (a file or a category folder another program
// made) could never be named back by its id: such shots are not listed,
// and everything listed can be shown and deleted.
TEST_F(Gallery, ListsOnlyWhatItsCommandsCanReach) {
  const std::string png = encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc");
  put("a\xff.png", png, 3000);
  put("\xfe\xfd/b.png", png, 3000);
  put("Кат\xc3/c.png", png, 3000);
  put("Кат/d\x80.png", png, 3000);
  put("Кат/ok.png", png, 2000);
  put("ok.png", png, 1000);
  auto a = call("dirudoz_screenshot_list");
  ASSERT_TRUE(a.ok) << a;
  const json list = json::parse(a.text);
  std::vector<std::string> ids;
  for (const json& e : list)
    ids.push_back(e.at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"Кат\\ok.png", "ok.png"}));
  for (const std::string& id : ids) {
    EXPECT_TRUE(call("dirudoz_screenshot_preview", {{"id", id}}).ok) << id;
    EXPECT_TRUE(call("dirudoz_screenshot_thumb", {{"id", id}}).ok) << id;
    EXPECT_TRUE(call("dirudoz_screenshot_delete", {{"id", id}}).ok) << id;
  }
  EXPECT_EQ(call("dirudoz_screenshot_list").text, "[]");
}

TEST_F(Gallery, IdsStayInsideTheBaseFolder) {
  put("Дорога/x.png", encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc"));
  ASSERT_TRUE(brenvo::write_file_atomic(folders.root + "/outside.png", "\x89PNG secret"));
  fs::create_symlink(folders.root + "/outside.png", base + "/link.png");
  fs::create_symlink(base + "/Дорога/x.png", base + "/inner.png");
  fs::create_directory_symlink(folders.root, base + "/up");
  const struct {
    std::string id;
    const char* error; // nullptr: the file is found
  } cases[] = {
      {"Дорога\\x.png", nullptr},
      {"Дорога/x.png", nullptr},
      {".\\Дорога\\.\\x.png", nullptr},
      // No link is followed, not even one that stays inside: its target could
      // be swapped for another by the time it is read.
      {"inner.png", "неверный путь"},
      {"up\\outside.png", "неверный путь"},
      {"..\\outside.png", "неверный путь"},
      {"Дорога\\..\\..\\outside.png", "неверный путь"},
      {"C:\\x.png", "неверный путь"},
      {"C:x.png", "неверный путь"},
      {"\\x.png", "неверный путь"},
      {"/abs.png", "неверный путь"},
      {"\\\\server\\share\\x.png", "неверный путь"},
      {"link.png", "неверный путь"},
      {std::string("Дорога\\x.png") + '\0' + ".txt", "неверный путь"},
      {"", "неверный путь"},
      {"missing.png", "файл не найден"},
      {"Дорога", "файл не найден"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"dirudoz_screenshot_preview", "dirudoz_screenshot_copy",
                            "dirudoz_screenshot_thumb", "dirudoz_screenshot_open_file"}) {
      int reveals = 0;
      platform::set_shell_reveal_override([&](const std::string&) { return ++reveals, 33; });
      auto a = call(cmd, {{"id", c.id}});
      if (c.error) {
        EXPECT_EQ(a.error(), c.error) << cmd << " " << c.id << ": " << a;
        EXPECT_EQ(reveals, 0);
      } else {
        EXPECT_TRUE(a.ok) << cmd << " " << c.id << ": " << a;
      }
    }
    if (c.error) {
      EXPECT_EQ(call("dirudoz_screenshot_delete", {{"id", c.id}}).error(), c.error) << c.id;
    }
  }
  EXPECT_TRUE(fs::exists(folders.root + "/outside.png"));
  for (const auto& pic : clipboard->pngs)
    EXPECT_EQ(pic.find("secret"), std::string::npos);
}

TEST_F(Gallery, ThumbnailSamplesEveryStepthPixel) {
  // 730 wide: step 2, so 365 x 2 from rows 0 and 2 and every even column.
  std::string rgb, rgba;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 730; ++x) {
      rgb += std::string{char(x & 0xff), char(x >> 8), char(y)};
      rgba += std::string{char(x & 0xff), char(x >> 8), char(y), char(100 + y)};
    }
  put("rgb.png", encode(730, 5, PNG_COLOR_TYPE_RGB, 8, rgb));
  put("rgba.png", encode(730, 5, PNG_COLOR_TYPE_RGBA, 8, rgba));
  for (const char* id : {"rgb.png", "rgba.png"}) {
    auto a = call("dirudoz_screenshot_thumb", {{"id", id}});
    ASSERT_TRUE(a.ok) << id << ": " << a;
    const std::string url = json::parse(a.text).get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << id;
    auto bytes = brenvo::base64_decode(url.substr(prefix.size()));
    ASSERT_TRUE(bytes) << id;
    auto img = brenvo::png_decode(*bytes);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->color_type, brenvo::kPngRgba);
    ASSERT_EQ(img->width, 365u);
    ASSERT_EQ(img->height, 2u);
    const bool alpha = std::string(id) == "rgba.png";
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x : {0u, 1u, 200u, 364u}) {
        const auto* p = reinterpret_cast<const unsigned char*>(img->pixels.data() +
                                                               img->row_bytes * y + 4 * x);
        const uint32_t sx = 2 * x, sy = 2 * y;
        EXPECT_EQ(p[0], sx & 0xff) << id << " " << x << "," << y;
        EXPECT_EQ(p[1], sx >> 8) << id << " " << x << "," << y;
        EXPECT_EQ(p[2], sy) << id << " " << x << "," << y;
        EXPECT_EQ(p[3], alpha ? 100 + sy : 255) << id << " " << x << "," << y;
      }
  }
}

// A smooth and a grainy 1920x1080 shot, as the capture writes them and as
// libpng does with every filter: the thumbnail is every fifth pixel of every
// fifth row, exactly.
TEST_F(Gallery, ThumbnailOfAShotIsItsEveryFifthPixel) {
  const uint32_t w = 1920, h = 1080;
  for (bool grain : {false, true}) {
    std::string bgrx, rgb;
    uint32_t v = 5;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        unsigned char px[3] = {static_cast<unsigned char>(x * 255 / w),
                               static_cast<unsigned char>(y * 255 / h),
                               static_cast<unsigned char>((x + y) / 12)};
        if (grain)
          for (auto& c : px)
            c = static_cast<unsigned char>(c + ((v = v * 1103515245u + 12345u) >> 27));
        bgrx += std::string{char(px[2]), char(px[1]), char(px[0]), '\0'};
        rgb += std::string{char(px[0]), char(px[1]), char(px[2])};
      }
    auto captured = brenvo::png_encode_bgrx(w, h, bgrx);
    ASSERT_TRUE(captured) << captured.error();
    put("captured.png", *captured);
    put("libpng.png", fake::libpng_file(w, h, PNG_COLOR_TYPE_RGB, 8, rgb, PNG_ALL_FILTERS));
    for (const char* id : {"captured.png", "libpng.png"}) {
      auto a = call("dirudoz_screenshot_thumb", {{"id", id}});
      ASSERT_TRUE(a.ok) << id << ": " << a;
      auto bytes = brenvo::base64_decode(json::parse(a.text).get<std::string>().substr(22));
      ASSERT_TRUE(bytes) << id;
      auto img = brenvo::png_decode(*bytes);
      ASSERT_TRUE(img) << img.error();
      ASSERT_EQ(img->width, 384u);
      ASSERT_EQ(img->height, 216u);
      std::string want;
      for (uint32_t y = 0; y < 216; ++y)
        for (uint32_t x = 0; x < 384; ++x)
          want += rgb.substr((size_t(5 * y) * w + 5 * x) * 3, 3) + '\xff';
      EXPECT_TRUE(img->pixels == want) << id << (grain ? ", grainy" : ", smooth");
    }
  }
}

TEST_F(Gallery, FormatsForThumbnailPreviewAndCopy) {
  const std::string palette = encode(2, 1, PNG_COLOR_TYPE_PALETTE, 8, std::string("\x00\x01", 2));
  const std::string gray = encode(2, 1, PNG_COLOR_TYPE_GRAY, 8, "ab");
  const std::string deep = encode(1, 1, PNG_COLOR_TYPE_RGB, 16, "abcdef");
  const std::string rgb = encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc");
  put("palette.png", palette);
  put("gray.png", gray);
  put("deep.png", deep);
  put("shot.JPG", kJpeg);
  put("rgb.png", rgb);
  put("tiny.png", "\x89PNG");
  const struct {
    const char* id;
    std::string bytes;
    const char* thumb_error;
    const char* media;
    const char* copy_error;
  } cases[] = {
      {"palette.png", palette, "неподдерживаемый формат", "image/png", nullptr},
      {"gray.png", gray, "неподдерживаемый формат", "image/png", nullptr},
      {"deep.png", deep, "неподдерживаемый формат", "image/png", nullptr},
      {"shot.JPG", kJpeg, "нужен PNG", "image/jpeg", "нужен PNG"},
      {"rgb.png", rgb, nullptr, "image/png", nullptr},
      {"tiny.png", "\x89PNG", "нужен PNG", "image/png", "нужен PNG"},
  };
  for (const auto& c : cases) {
    auto thumb = call("dirudoz_screenshot_thumb", {{"id", c.id}});
    if (c.thumb_error)
      EXPECT_EQ(thumb.error(), c.thumb_error) << c.id << ": " << thumb;
    else
      EXPECT_TRUE(thumb.ok) << c.id << ": " << thumb;
    EXPECT_EQ(call("dirudoz_screenshot_preview", {{"id", c.id}}).text,
              json(std::string("data:") + c.media + ";base64," + brenvo::base64_encode(c.bytes))
                  .dump())
        << c.id;
    clipboard->pngs.clear();
    auto copy = call("dirudoz_screenshot_copy", {{"id", c.id}});
    if (c.copy_error) {
      EXPECT_EQ(copy.error(), c.copy_error) << c.id;
      EXPECT_TRUE(clipboard->pngs.empty()) << c.id;
    } else {
      EXPECT_EQ(copy.text, "null") << c.id << ": " << copy;
      EXPECT_EQ(clipboard->pngs, std::vector<std::string>{c.bytes}) << c.id;
    }
  }
}

// A shot the system will not let go is told in Russian. An immutable file
// refuses its unlink even to root; a file system without the flag skips.
TEST_F(Gallery, AFailedDeleteIsToldInRussian) {
  put("Дорога/x.png", "\x89PNG....");
  const std::string path = base + "/Дорога/x.png";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool pinned = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!pinned) {
    ::close(fd);
    GTEST_SKIP() << "no immutable files here";
  }
  auto a = call("dirudoz_screenshot_delete", {{"id", "Дорога/x.png"}});
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(a.error(), "не удалось удалить: нет доступа");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Gallery, DeleteAndTheOpeners) {
  put("Дорога/x.png", "\x89PNG....");
  EXPECT_EQ(call("dirudoz_screenshot_delete", {{"id", "Дорога/x.png"}}).text, "null");
  EXPECT_FALSE(fs::exists(base + "/Дорога/x.png"));
  EXPECT_EQ(call("dirudoz_screenshot_delete", {{"id", "Дорога/x.png"}}).error(), "файл не найден");

  std::vector<std::string> opened, revealed;
  int code = 33;
  platform::set_shell_open_override([&](const std::string& t) { return opened.push_back(t), code; });
  platform::set_shell_reveal_override([&](const std::string& t) {
    return revealed.push_back(t), code;
  });
  put("Дорога/y.png", "\x89PNG....");
  EXPECT_EQ(call("dirudoz_screenshot_open_file", {{"id", "Дорога\\y.png"}}).text, "null");
  EXPECT_EQ(revealed, std::vector<std::string>{base + "/Дорога/y.png"});
  fs::remove_all(base);
  EXPECT_EQ(call("dirudoz_screenshot_open_folder").text, "null");
  EXPECT_TRUE(fs::is_directory(base)); // made before it is opened
  EXPECT_EQ(opened, std::vector<std::string>{base});
  code = 2;
  EXPECT_EQ(call("dirudoz_screenshot_open_folder").error(), brenvo::sys_error_text(ENOENT));

  // The default folder whatever is stored; the dialog starts in the base
  // folder and the answer is not stored.
  EXPECT_EQ(call("dirudoz_screenshot_default_path").text,
            json(folders.pictures + "/Screenshots").dump());
  app.dialogs_.answer = folders.root + "/picked";
  EXPECT_EQ(call("dirudoz_screenshot_pick_folder").text, json(folders.root + "/picked").dump());
  ASSERT_TRUE(app.dialogs_.asked);
  EXPECT_EQ(app.dialogs_.asked->title, "Папка для скриншотов");
  EXPECT_EQ(app.dialogs_.asked->start_folder, base);
  EXPECT_EQ(brenvo::prefs_load().screenshot.basePath, " " + base + "\t");
  fs::remove_all(base);
  app.dialogs_.answer.reset();
  EXPECT_EQ(call("dirudoz_screenshot_pick_folder").text, "null");
  EXPECT_EQ(app.dialogs_.asked->start_folder, "");
}

// Exchanges the names a and b again and again, as an attacker racing the
// commands would; restore puts back what a delete took.
class Swapper {
public:
  Swapper(std::string a, std::string b, std::function<void()> restore)
      : a_(std::move(a)), b_(std::move(b)), restore_(std::move(restore)),
        thread_([this] {
          while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
              ++swaps_;
            else
              restore_();
          }
        }) {}
  ~Swapper() {
    stop_.store(true);
    thread_.join();
  }
  size_t swaps() const { return swaps_.load(); }

private:
  std::string a_, b_;
  std::function<void()> restore_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> swaps_{0};
  std::thread thread_;
};

// A few thousand rounds, or as many as fit in the time on a slow machine;
// a round that answers false ends the race.
template <class Round> size_t race(Round round) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t n = 0;
  while (n < 3000 && std::chrono::steady_clock::now() < until && round(n))
    ++n;
  return n;
}

TEST_F(Gallery, LinksSwappedInNeverReachOutside) {
  const std::string inside = encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc");
  const std::string secret = encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "XYZ");
  const std::string outside = folders.root + "/outside";
  fs::create_directories(outside);
  ASSERT_TRUE(brenvo::write_file_atomic(outside + "/x.png", secret));
  const std::string inside_url =
      json("data:image/png;base64," + brenvo::base64_encode(inside)).dump();
  put("real/x.png", inside);
  std::vector<std::string> revealed;
  platform::set_shell_reveal_override([&](const std::string& p) {
    return revealed.push_back(p), 33;
  });
  const char* cmds[] = {"dirudoz_screenshot_preview", "dirudoz_screenshot_delete",
                        "dirudoz_screenshot_copy", "dirudoz_screenshot_thumb",
                        "dirudoz_screenshot_open_file"};
  // One command on id; false once it has read or removed the outside file.
  auto check_round = [&](size_t n, const char* id) {
    const char* cmd = cmds[n % 5];
    auto a = call(cmd, {{"id", id}});
    if (a.ok && std::string(cmd) == "dirudoz_screenshot_preview" && a.text != inside_url) {
      ADD_FAILURE() << "read outside in round " << n;
      return false;
    }
    if (!fs::exists(outside + "/x.png")) {
      ADD_FAILURE() << "deleted outside in round " << n;
      return false;
    }
    return true;
  };

  {
    // Two folder links whose names change places: cat is now the inside
    // folder, now the outside one.
    fs::create_directory_symlink(base + "/real", base + "/cat");
    fs::create_directory_symlink(outside, base + "/spare");
    Swapper swap(base + "/cat", base + "/spare", [] {});
    size_t rounds = race([&](size_t n) {
      if (!fs::exists(base + "/real/x.png"))
        put("real/x.png", inside);
      return check_round(n, "cat\\x.png");
    });
    EXPECT_GT(rounds, 100u);
    EXPECT_GT(swap.swaps(), 0u);
  }
  {
    // The file's own name changes places with a link to the outside file.
    fs::create_symlink(outside + "/x.png", base + "/real/y.png");
    Swapper swap(base + "/real/x.png", base + "/real/y.png", [&] {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(base + "/real/y.png", ec)))
        fs::create_symlink(outside + "/x.png", base + "/real/y.png", ec);
      if (!fs::exists(fs::symlink_status(base + "/real/x.png", ec)))
        (void)brenvo::write_file_atomic(base + "/real/x.png", inside);
    });
    size_t rounds = race([&](size_t n) { return check_round(n, "real\\x.png"); });
    EXPECT_GT(rounds, 100u);
    EXPECT_GT(swap.swaps(), 0u);
  }
  for (const auto& pic : clipboard->pngs)
    EXPECT_EQ(pic, inside);
  for (const auto& p : revealed)
    EXPECT_EQ(p.rfind(base + "/", 0), 0u) << p;
  EXPECT_EQ(call("dirudoz_screenshot_list").text.find("spare"), std::string::npos);
}

// A PNG that declares its size and holds the pixel data of one pixel: the
// signature and header of that size, then the 1 x 1 file's chunks.
std::string declared(uint32_t w, uint32_t h) {
  return encode(w, h, PNG_COLOR_TYPE_RGB, 8, "").substr(0, 33) +
         encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc").substr(33);
}

TEST_F(Gallery, HugeImagesAreRefusedAtOnce) {
  put("wide.png", declared(30000, 30000));
  put("square.png", declared(16000, 16000));
  put("tall.png", declared(100, 9000));
  {
    // Sparse: the size is there, the bytes are not.
    put("big.png", "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(::truncate((base + "/big.png").c_str(), off_t(brenvo::kMaxShotBytes) + 1), 0);
  }
  for (const char* id : {"wide.png", "square.png", "tall.png"})
    EXPECT_EQ(call("dirudoz_screenshot_thumb", {{"id", id}}).error(), "изображение слишком большое")
        << id;
  for (const char* cmd :
       {"dirudoz_screenshot_thumb", "dirudoz_screenshot_preview", "dirudoz_screenshot_copy"})
    EXPECT_EQ(call(cmd, {{"id", "big.png"}}).error(), "файл слишком большой") << cmd;
  // Just inside the bounds: read and answered.
  put("edge.png", encode(1, 8192, PNG_COLOR_TYPE_RGB, 8, std::string(3 * 8192, 'a')));
  EXPECT_TRUE(call("dirudoz_screenshot_thumb", {{"id", "edge.png"}}).ok);
}

TEST_F(Gallery, ThumbnailReadsNoFurtherThanItsLastRow) {
  // 3600 wide: step 10, so one thumbnail row, taken from the first source
  // row; the file is cut short well after it.
  std::string rgb;
  uint32_t v = 1;
  for (int i = 0; i < 3600 * 19 * 3; ++i)
    rgb += char((v = v * 1103515245u + 12345u) >> 24);
  const std::string whole = encode(3600, 19, PNG_COLOR_TYPE_RGB, 8, rgb);
  put("cut.png", whole.substr(0, whole.size() / 2));
  auto a = call("dirudoz_screenshot_thumb", {{"id", "cut.png"}});
  ASSERT_TRUE(a.ok) << a;
  auto bytes = brenvo::base64_decode(json::parse(a.text).get<std::string>().substr(22));
  ASSERT_TRUE(bytes);
  auto img = brenvo::png_decode(*bytes);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 360u);
  ASSERT_EQ(img->height, 1u);
  for (uint32_t x : {0u, 1u, 359u})
    EXPECT_EQ(img->pixels.substr(4 * x, 3), rgb.substr(3 * 10 * x, 3)) << x;
  // A row that is needed but missing.
  put("short.png", whole.substr(0, 60));
  EXPECT_EQ(call("dirudoz_screenshot_thumb", {{"id", "short.png"}}).error(),
            "не удалось прочитать PNG");
}

// The shell calls in on its main thread: the pictures are read, decoded and
// answered elsewhere, and so is every other file work of the gallery, so a
// large shot or folder never holds the windows or another command meanwhile.
TEST_F(Gallery, FileWorkIsDoneOffTheCallingThread) {
  put("a.png", encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc"));
  put("b.png", encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc"));
  for (const char* cmd : {"dirudoz_screenshot_thumb", "dirudoz_screenshot_preview",
                          "dirudoz_screenshot_list", "dirudoz_screenshot_copy",
                          "dirudoz_screenshot_delete"}) {
    auto answered = std::make_shared<std::promise<std::thread::id>>();
    const bool removes = std::string(cmd) == "dirudoz_screenshot_delete";
    auto call = fake::page_call(cmd, {{"id", removes ? "b.png" : "a.png"}}, "dirudoz");
    call.reply = shell::Reply([answered](bool ok, const std::string&) {
      EXPECT_TRUE(ok);
      answered->set_value(std::this_thread::get_id());
    });
    ASSERT_TRUE(brenvo::dispatch_command(app, call));
    auto done = answered->get_future();
    ASSERT_EQ(done.wait_for(fake::kAnswerWait), std::future_status::ready) << cmd;
    EXPECT_NE(done.get(), std::this_thread::get_id()) << cmd;
  }
  EXPECT_FALSE(fs::exists(base + "/b.png"));
}

// A clipboard that takes its time (xclip on a loaded desktop, a shot of many
// megabytes): the copy is still being handed over while another command of
// the main thread is answered.
TEST_F(Gallery, ACommandIsAnsweredWhileACopyIsHandedOver) {
  struct SlowClipboard : platform::Clipboard {
    std::mutex mu;
    std::condition_variable cv;
    std::thread::id caller = std::this_thread::get_id();
    bool entered = false, released = false, on_caller = false;
    brenvo::Status set_text(const std::string&) override { return {}; }
    brenvo::Status set_png(const std::string&) override {
      std::unique_lock<std::mutex> lock(mu);
      entered = true;
      cv.notify_all();
      // Held there, it would hold the calling thread: told, not waited for.
      if (std::this_thread::get_id() == caller) {
        on_caller = true;
        return {};
      }
      cv.wait_for(lock, fake::kAnswerWait, [&] { return released; });
      return {};
    }
  };
  auto slow = std::make_shared<SlowClipboard>();
  app.state<brenvo::ChatDevices>()->clipboard = slow;
  put("a.png", encode(1, 1, PNG_COLOR_TYPE_RGB, 8, "abc"));
  auto copied = std::make_shared<std::promise<bool>>();
  auto call = fake::page_call("dirudoz_screenshot_copy", {{"id", "a.png"}}, "dirudoz");
  call.reply = shell::Reply([copied](bool ok, const std::string&) { copied->set_value(ok); });
  ASSERT_TRUE(brenvo::dispatch_command(app, call));
  {
    std::unique_lock<std::mutex> lock(slow->mu);
    ASSERT_TRUE(slow->cv.wait_for(lock, fake::kAnswerWait, [&] { return slow->entered; }));
    EXPECT_FALSE(slow->on_caller) << "the copy was handed over on the calling thread";
  }
  auto other = call_now("dirudoz_screenshot_default_path");
  EXPECT_TRUE(other.ok) << other;
  {
    std::lock_guard<std::mutex> lock(slow->mu);
    slow->released = true;
    slow->cv.notify_all();
  }
  auto done = copied->get_future();
  ASSERT_EQ(done.wait_for(fake::kAnswerWait), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

// Whatever a page asks for at once, the file lane's jobs hold no more than
// its budget: previews of a 40 MB shot, each of which holds several times the
// file while it is read, encoded and answered, so that any two at once pass
// the budget. Four, as many as the widest lane runs at once: without the
// budget's wait, every lane (two to four threads) would run two or more.
TEST_F(Gallery, PreviewsAskedAtOnceStayWithinTheLanesBudget) {
  std::string big(40u << 20, '\0');
  uint32_t v = 7;
  for (size_t i = 0; i < big.size(); i += 4096)
    big[i] = char((v = v * 1103515245u + 12345u) >> 24);
  put("big.png", big);
  big = std::string();
  const uint64_t before = reset_peak();
  constexpr int kCalls = 4;
  std::vector<std::shared_future<bool>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto answered = std::make_shared<std::promise<bool>>();
    answers.push_back(answered->get_future().share());
    auto call = fake::page_call("dirudoz_screenshot_preview", {{"id", "big.png"}}, "dirudoz");
    call.reply = shell::Reply([answered](bool ok, const std::string& v) {
      answered->set_value(ok && v.size() > (40u << 20));
    });
    ASSERT_TRUE(brenvo::dispatch_command(app, call));
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(fake::kAnswerWait), std::future_status::ready);
    EXPECT_TRUE(a.get());
  }
  EXPECT_LE(brenvo::runtime::file_budget().peak(), brenvo::runtime::kFileLaneBytes);
#ifndef __SANITIZE_ADDRESS__ // its shadow and quarantine are no file work
  // What the process itself took beyond the budget: its threads, the test's
  // strings; not a second preview's worth.
  const uint64_t grew = resident("VmHWM") - before;
  EXPECT_LE(grew, brenvo::runtime::kFileLaneBytes + (64u << 20)) << grew / (1 << 20) << " MiB";
#endif
}

// Whatever damage a file holds, the page is answered in Russian: every byte
// of a small shot overwritten in turn, and the file cut at every length.
TEST_F(Gallery, DamagedFilesAnswerInRussian) {
  std::string rgb;
  for (int i = 0; i < 40 * 4 * 3; ++i)
    rgb += char(i * 37);
  const std::string good = encode(40, 4, PNG_COLOR_TYPE_RGB, 8, rgb);
  const std::set<std::string> texts = {"нужен PNG", "не удалось прочитать PNG",
                                       "неподдерживаемый формат", "изображение слишком большое"};
  std::vector<std::string> damaged = {std::string(8, '\0') + good.substr(8)};
  for (size_t i = 0; i < good.size(); ++i) {
    std::string d = good;
    d[i] = char(d[i] ^ 0x5a);
    damaged.push_back(d);
    damaged.push_back(good.substr(0, i));
  }
  int refused = 0;
  for (size_t n = 0; n < damaged.size(); ++n) {
    put("d.png", damaged[n]);
    auto a = call("dirudoz_screenshot_thumb", {{"id", "d.png"}});
    if (a.ok)
      continue;
    ++refused;
    EXPECT_TRUE(texts.count(a.error())) << n << ": " << a;
  }
  EXPECT_GT(refused, int(good.size()));
}

} // namespace
