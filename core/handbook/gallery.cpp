// The screenshot gallery: the base folder and its category folders, and the
// commands that show, copy and remove the filed shots.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/big_buffer.h"
#include "base/file_reason.h"
#include "base/png.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/handbook/chat.h"
#include "core/handbook/prefs.h"
#include "core/handbook/screenshot.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/paths.h"

namespace brenvo {

using nlohmann::ordered_json;

namespace {

constexpr const char* kBadPath = "неверный путь";
constexpr const char* kNoFile = "файл не найден";
constexpr const char* kUnsupported = "неподдерживаемый формат";
constexpr const char* kTooLarge = "файл слишком большой";
constexpr const char* kTooManyPixels = "изображение слишком большое";
constexpr const char* kNeedPng = "нужен PNG";
// Whatever the decoder says of a file that begins as a PNG and then is not one.
constexpr const char* kBadPng = "не удалось прочитать PNG";
// Up to these a thumbnail's file is read whole and inflated at once: a 4K
// screen's shot and its pixels.
constexpr uint64_t kWholeThumbBytes = uint64_t(16) << 20;
constexpr size_t kWholeThumbRaw = size_t(64) << 20;

bool shot_extension(const std::string& ext) {
  const std::string e = ascii_lower(ext);
  return e == "png" || e == "jpg" || e == "jpeg";
}

// The extension after the last dot, as std::filesystem sees it ("" for ".x").
std::string extension_of(const std::string& name) {
  const std::string e = std::filesystem::path(name).extension().string();
  return e.empty() ? e : e.substr(1);
}

std::string stem_of(const std::string& name) {
  const std::string s = std::filesystem::path(name).stem().string();
  return s.empty() ? name : s;
}

// The opener's shell-execute code as the system text it stands for.
std::string opener_error(int code) {
  switch (code) {
  case 5:
    return sys_error_text(EACCES);
  case 8:
    return sys_error_text(ENOMEM);
  case 2:
    return sys_error_text(ENOENT);
  default:
    return sys_error_text(ENOEXEC);
  }
}

bool png_signature(std::string_view head) {
  return head.size() >= 8 && head.compare(0, 8, std::string_view("\x89PNG\r\n\x1a\n", 8)) == 0;
}

// Room for the head of a data URL and of the answer around it.
constexpr uint64_t kAnswerSlack = 4096;

uint64_t base64_size(uint64_t n) { return (n + 2) / 3 * 4; }

// The answer itself, a JSON string: Base64 needs no escaping, so the data
// URL is never copied into a JSON value and written out again, and the
// Base64 text goes straight into it.
std::string data_url_answer(const char* media, std::string_view bytes) {
  std::string out;
  out.reserve(std::strlen(media) + 16 + base64_size(bytes.size()));
  out += "\"data:";
  out += media;
  out += ";base64,";
  base64_append(out, bytes);
  out += '"';
  return out;
}

// What the file lane holds for one job, reserved before it reads: a shot of
// `size` bytes read whole (one byte more, to see it grow), and what is made
// of it. The answer a shell sends is its text once more (the page's frame).
uint64_t preview_cost(uint64_t size) {
  return size + 1 + 2 * base64_size(size) + kAnswerSlack;
}
// The clipboard's helper takes its own copy of the bytes.
uint64_t copy_cost(uint64_t size) { return 2 * (size + 1) + kAnswerSlack; }

std::string base_of(const Prefs& prefs) {
  return platform::host_path(shots_base_dir(prefs.screenshot.basePath));
}

struct IdArgs {
  std::string id;
};

Result<ShotFile> resolved(const IdArgs& a) {
  return resolve_shot_path(prefs_load().screenshot.basePath, a.id);
}

// Reads from offset until n bytes are in or the file ends: the count read.
Result<size_t> read_up_to(platform::File& file, uint64_t offset, char* buf, size_t n) {
  size_t len = 0;
  while (len < n) {
    auto got = file.read_at(offset + len, buf + len, n - len);
    if (!got)
      return err(got.error());
    if (*got == 0)
      break;
    len += *got;
  }
  return len;
}

// The whole file id names, refused at once when it is larger than a shot can
// be; its path below the base folder in rel. The bytes cost(size) tells are
// held from the lane's budget in hold before the file is read.
Result<std::string> read_shot(const IdArgs& a, std::string& rel, uint64_t (*cost)(uint64_t),
                              runtime::ByteBudget::Hold& hold) {
  auto shot = resolved(a);
  if (!shot)
    return err(shot.error());
  rel = shot->rel;
  if (shot->size > kMaxShotBytes)
    return err(kTooLarge);
  hold = runtime::file_budget().reserve(cost(shot->size));
  // One byte more than it held when opened, to see it grow meanwhile.
  std::string bytes(static_cast<size_t>(shot->size) + 1, '\0');
  size_t len = 0;
  for (;;) {
    auto got = read_up_to(shot->file, len, bytes.data() + len, bytes.size() - len);
    if (!got)
      return err(got.error());
    len += *got;
    if (len < bytes.size())
      break;
    if (len > kMaxShotBytes)
      return err(kTooLarge);
    bytes.resize(std::min<size_t>(len * 2, kMaxShotBytes + 1));
  }
  bytes.resize(len);
  return bytes;
}

Result<std::string> dirudoz_screenshot_list(CommandContext&) {
  const std::string base = base_of(prefs_load());
  std::vector<ShotEntry> list;
  scan_shots(base, base, "", list);
  sort_shots(list);
  return to_answer(ordered_json(list));
}

Result<std::string> dirudoz_screenshot_thumb(CommandContext&, const IdArgs& a) {
  return shot_thumbnail_answer(prefs_load().screenshot.basePath, a.id);
}

// The hold lasts until the shell has the answer.
Result<std::string> dirudoz_screenshot_preview(CommandContext& c, const IdArgs& a) {
  std::string rel;
  auto bytes = read_shot(a, rel, preview_cost, c.hold);
  if (!bytes)
    return err(bytes.error());
  const std::string ext = ascii_lower(extension_of(rel));
  const char* media = ext == "jpg" || ext == "jpeg" ? "image/jpeg" : "image/png";
  std::string answer = data_url_answer(media, *bytes);
  *bytes = std::string();
  return answer;
}

Result<std::string> dirudoz_screenshot_copy(CommandContext& c, const IdArgs& a) {
  std::string rel;
  auto bytes = read_shot(a, rel, copy_cost, c.hold);
  if (!bytes)
    return err(bytes.error());
  if (bytes->size() < 8 || bytes->compare(0, 4, "\x89PNG") != 0)
    return err(kNeedPng);
  if (Status set = chat_devices(c.app).clipboard->set_png(*bytes); !set)
    return err(set.error());
  return std::string("null");
}

// Unlinked through the folder that holds it, so a link swapped in on the way
// is refused and one swapped in for the file itself is what goes.
Result<std::string> dirudoz_screenshot_delete(CommandContext&, const IdArgs& a) {
  auto shot = resolved(a);
  if (!shot)
    return err(shot.error());
  if (int e = platform::remove_below(shot->base, shot->rel))
    return err(e == ENOENT ? std::string(kNoFile) : "не удалось удалить: " + file_reason(e));
  return std::string("null");
}

// The file manager is shown where the opened file lies, not where its name
// pointed at a time before.
Result<std::string> dirudoz_screenshot_open_file(CommandContext&, const IdArgs& a) {
  auto shot = resolved(a);
  if (!shot)
    return err(shot.error());
  auto where = shot->file.location();
  if (!where)
    return err(kNoFile);
  if (int code = platform::shell_reveal(*where); code <= 32)
    return err(opener_error(code));
  return std::string("null");
}

Result<std::string> dirudoz_screenshot_open_folder(CommandContext&) {
  const std::string base = base_of(prefs_load());
  if (int e = platform::create_folders(base))
    return err(shot_folder_error(e));
  if (int code = platform::shell_open(base); code <= 32)
    return err(opener_error(code));
  return std::string("null");
}

Result<std::string> dirudoz_screenshot_default_path(CommandContext&) {
  return to_answer(nlohmann::json(utf8_lossy(default_shots_dir())));
}

// The page stores the answer as the new base folder; nothing is kept here.
Result<std::string> dirudoz_screenshot_pick_folder(CommandContext& c) {
  const std::string base = base_of(prefs_load());
  shell::DialogOptions opts;
  opts.title = "Папка для скриншотов";
  if (platform::file_info(base))
    opts.start_folder = base;
  auto chosen = c.app.dialogs().pick_folder(opts);
  if (!chosen)
    return std::string("null");
  return to_answer(nlohmann::json(utf8_lossy(*chosen)));
}

} // namespace

void to_json(ordered_json& j, const ShotEntry& e) {
  j = ordered_json{
      {"id", e.id}, {"name", e.name}, {"folder", e.folder}, {"at", e.at}, {"stamp", e.stamp}};
}

std::string shots_base_dir(const std::string& base_path) {
  const std::string_view trimmed = trim_ws(base_path);
  return trimmed.empty() ? default_shots_dir() : std::string(trimmed);
}

void scan_shots(const std::string& dir, const std::string& base, const std::string& category,
                std::vector<ShotEntry>& out) {
  // Regular files only: the file commands open nothing else and follow no
  // link, so a link, a folder, a FIFO or a socket could never be shown.
  auto entries = platform::list_folder(dir, platform::Links::keep);
  if (!entries)
    return;
  for (const auto& e : *entries) {
    // An id is text: a name that is not UTF-8 could never be named back to
    // the file commands, so it is not offered at all.
    if (!e.info || !valid_utf8(e.name))
      continue;
    const std::string path = platform::path_join(dir, e.name);
    const std::string name = utf8_lossy(e.name);
    if (category.empty() && e.info->kind == platform::FileKind::folder) {
      if (!name.empty() && name[0] != '.')
        scan_shots(path, base, name, out);
      continue;
    }
    if (e.info->kind != platform::FileKind::file)
      continue;
    if (!shot_extension(extension_of(e.name)) || name.rfind("temp_", 0) == 0)
      continue;
    std::string rel = std::filesystem::path(path).lexically_relative(base).string();
    if (rel.empty() || rel.rfind("..", 0) == 0)
      rel = path;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    ShotEntry shot;
    shot.id = utf8_lossy(rel);
    shot.name = utf8_lossy(stem_of(e.name));
    shot.folder = category;
    shot.at = shot.name;
    shot.stamp = e.info->modified > 0 ? static_cast<uint64_t>(e.info->modified) : 0;
    out.push_back(std::move(shot));
  }
}

void sort_shots(std::vector<ShotEntry>& list) {
  std::sort(list.begin(), list.end(), [](const ShotEntry& a, const ShotEntry& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.id > b.id;
  });
}

Result<ShotFile> resolve_shot_path(const std::string& base_path, const std::string& id) {
  ShotFile shot;
  shot.base = platform::host_path(shots_base_dir(base_path));
  std::string rel = id;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  // A NUL would cut the path short on the way to the system.
  if (rel.empty() || rel[0] == '\\' || rel.find('\0') != std::string::npos)
    return err(kBadPath);
  for (size_t start = 0; start <= rel.size();) {
    const size_t end = std::min(rel.find('\\', start), rel.size());
    const std::string part = rel.substr(start, end - start);
    if (part == ".." || part.find(':') != std::string::npos)
      return err(kBadPath);
    if (!part.empty() && part != ".")
      shot.rel += (shot.rel.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (shot.rel.empty())
    return err(kNoFile);
  // What is opened is checked, not the name before it: no link is followed
  // on the way, so nothing outside the base folder can be reached.
  switch (int e = platform::open_below(shot.base, shot.rel, platform::OpenWait::no_wait, shot.file)) {
  case 0:
    break;
  case ELOOP:
  case EXDEV:
    return err(kBadPath);
  case ENOENT:
  case ENOTDIR:
  case ENXIO: // a socket: nothing to open there
    return err(kNoFile);
  default:
    return err(sys_error_text(e));
  }
  auto info = shot.file.info();
  if (!info)
    return err(info.error());
  if (info->kind != platform::FileKind::file)
    return err(kNoFile);
  shot.size = info->size;
  return shot;
}

ThumbSize thumbnail_size(uint32_t width, uint32_t height) {
  const uint32_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  const uint32_t step = w / 360 >= 2 ? w / 360 : 1;
  return {std::max<uint32_t>(w / step, 1), std::max<uint32_t>(h / step, 1), step};
}

Result<std::string> make_thumbnail(ShotFile& shot) {
  if (shot.size > kMaxShotBytes)
    return err(kTooLarge);
  // The decoder's own texts are English and speak of chunks: a file that is
  // no PNG is told so before it is decoded, and any later damage in one text.
  char head[8];
  auto got = read_up_to(shot.file, 0, head, sizeof head);
  if (!got)
    return err(got.error());
  if (!png_signature(std::string_view(head, *got)))
    return err(kNeedPng);
  // A refusal of our own and a failed read keep their texts.
  std::optional<std::string> ours;
  ThumbSize t;
  size_t bpp = 4;
  std::string rgba;
  uint32_t next = 0; // the next thumbnail row
  auto header = [&](const PngHeader& h) -> Status {
    // Sixteen-bit samples are refused rather than read as if they were eight.
    if ((h.color_type != kPngRgb && h.color_type != kPngRgba) || h.bit_depth != 8)
      ours = kUnsupported;
    else if (h.width > kMaxShotSide || h.height > kMaxShotSide)
      ours = kTooManyPixels;
    if (ours)
      return err(*ours);
    bpp = h.color_type == kPngRgba ? 4 : 3;
    t = thumbnail_size(h.width, h.height);
    rgba.assign(size_t(t.width) * t.height * 4, '\xff');
    next = 0;
    return {};
  };
  auto row = [&](uint32_t y, const char* row) {
    // Rows are sampled as they come; the reading ends after the last one
    // the thumbnail takes.
    if (y != next * t.step)
      return true;
    char* out = rgba.data() + size_t(next) * t.width * 4;
    for (uint32_t x = 0; x < t.width; ++x, out += 4) {
      const char* p = row + bpp * (size_t(x) * t.step);
      std::copy(p, p + bpp, out);
    }
    return ++next < t.height;
  };
  // A screenshot of ordinary size is read whole and inflated in one call,
  // several times faster than the stream; anything else, or a file that
  // call cannot take, is read row by row, stopping at the last row needed.
  // The whole file goes into memory on large pages, one byte more than it
  // held when opened: a file that grew meanwhile is read row by row too.
  // The lane's thread keeps that memory for its next thumbnail.
  std::optional<ScratchBuffer> buffer;
  std::string_view whole;
  if (shot.size <= kWholeThumbBytes) {
    const size_t room = static_cast<size_t>(shot.size) + 1;
    buffer.emplace(0, room);
    if (!buffer->data())
      return err(sys_error_text(ENOMEM));
    auto len = read_up_to(shot.file, 0, reinterpret_cast<char*>(buffer->data()), room);
    if (!len)
      return err(len.error());
    if (*len < room) {
      whole = std::string_view(reinterpret_cast<const char*>(buffer->data()), *len);
      Status done;
      // Only the sampled rows and pixels are unfiltered.
      auto step = [](const PngHeader& h) { return thumbnail_size(h.width, h.height).step; };
      if (png_read_rows_whole(whole, kWholeThumbRaw, header, row, done, step)) {
        if (!done)
          return err(ours.value_or(kBadPng));
        return png_encode_rgba(t.width, t.height, rgba);
      }
    }
  }
  uint64_t at = 0;
  Status read = png_read_rows(
      [&](char* buf, size_t n) -> Result<size_t> {
        if (!whole.empty()) {
          const size_t take = std::min<size_t>(n, whole.size() - at);
          std::memcpy(buf, whole.data() + at, take);
          at += take;
          return take;
        }
        auto got = shot.file.read_at(at, buf, n);
        if (!got)
          ours = got.error();
        else
          at += *got;
        return got;
      },
      header, row);
  if (!read)
    return err(ours.value_or(kBadPng));
  return png_encode_rgba(t.width, t.height, rgba);
}


namespace {

uint32_t big_endian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What make_thumbnail holds for the shot, from its header alone: the file
// and its pixels when they are read whole, and the thumbnail, its PNG and
// Base64 text (together less than three times its pixels).
Result<uint64_t> thumbnail_cost(ShotFile& shot) {
  unsigned char head[26];
  auto got = read_up_to(shot.file, 0, reinterpret_cast<char*>(head), sizeof head);
  if (!got)
    return err(got.error());
  if (*got < sizeof head)
    return kAnswerSlack; // the decoder refuses it at once
  const uint32_t w = big_endian32(head + 16), h = big_endian32(head + 20);
  const uint64_t bpp = head[25] == kPngRgba ? 4 : 3;
  if (w == 0 || h == 0 || w > kMaxShotSide || h > kMaxShotSide)
    return kAnswerSlack; // refused before any pixel is read
  const ThumbSize t = thumbnail_size(w, h);
  uint64_t cost = 3 * uint64_t(t.width) * t.height * 4 + kAnswerSlack;
  const uint64_t raw = uint64_t(h) * (1 + uint64_t(w) * bpp);
  if (shot.size <= kWholeThumbBytes)
    cost += shot.size + 1 + (raw <= kWholeThumbRaw ? raw : 0);
  return cost;
}

} // namespace

Result<std::string> shot_thumbnail_answer(const std::string& base_path, const std::string& id) {
  auto shot = resolve_shot_path(base_path, id);
  if (!shot)
    return err(shot.error());
  auto cost = thumbnail_cost(*shot);
  if (!cost)
    return err(cost.error());
  auto hold = runtime::file_budget().reserve(*cost);
  auto png = make_thumbnail(*shot);
  if (!png)
    return err(png.error());
  return data_url_answer("image/png", *png);
}

void register_gallery_commands(CommandRegistry& r) {
  const auto id = field<&IdArgs::id>("id", arg::text);
  // Read, decoded, listed, copied and removed on the file lane: a large shot,
  // a large folder or a page asking for a whole folder of thumbnails never
  // holds the windows, the tray or any other command. Each call opens its
  // file only once its turn comes; what only a page shows is dropped once
  // the page is gone, while the player's own copy or delete still happens.
  r.add("dirudoz_screenshot_list", RunMode::Files, dirudoz_screenshot_list);
  r.add("dirudoz_screenshot_thumb", RunMode::Files, dirudoz_screenshot_thumb, id);
  r.add("dirudoz_screenshot_preview", RunMode::Files, dirudoz_screenshot_preview, id);
  r.add("dirudoz_screenshot_copy", RunMode::FilesAlways, dirudoz_screenshot_copy, id);
  r.add("dirudoz_screenshot_delete", RunMode::FilesAlways, dirudoz_screenshot_delete, id);
  r.add("dirudoz_screenshot_open_file", RunMode::Main, dirudoz_screenshot_open_file, id);
  r.add("dirudoz_screenshot_open_folder", RunMode::Main, dirudoz_screenshot_open_folder);
  r.add("dirudoz_screenshot_default_path", RunMode::Main, dirudoz_screenshot_default_path);
  r.add("dirudoz_screenshot_pick_folder", RunMode::Task, dirudoz_screenshot_pick_folder);
}

} // namespace brenvo
