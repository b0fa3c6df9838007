// Unpacking on libzip, which reads stored and deflated entries and checks
// each entry's CRC-32 when its data has been read to the end.
#include "core/assistant/ai_engine.h"

#include <zip.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/text.h"
#include "core/assistant/ai_download.h"
#include "core/assistant/ai_note.h"
#include "platform/files.h"
#include "platform/process.h"

namespace brenvo {

namespace {

constexpr const char* kServerExe = "llama-server.exe";
constexpr uint8_t kOpsysUnix = 3;
// These are the octal file type bits of a Unix mode: a mode of 0120777 masked with 0170000 gives
// 0120000, a link.
constexpr uint32_t kTypeMask = 0170000, kTypeLink = 0120000, kTypeDir = 0040000;

// The archive is only read, so its handle is dropped with zip_discard, which writes nothing back.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below the folder, '/' joined; none when it is absolute,
// carries a drive or climbs out. Both separators count, as on Windows.
std::optional<std::string> contained(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\')
    return std::nullopt;
  std::string out;
  size_t start = 0;
  bool first = true;
  // The <= gives the empty part after a last separator its own turn: "a/" yields "a", then "", and
  // ends with start at 3.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A drive can only stand in the first part, so "C:\x" and "C:x" are refused while "a/b:c"
    // passes.
    if (first && part.size() >= 2 && part[1] == ':')
      return std::nullopt;
    first = false;
    if (part == "..")
      return std::nullopt;
    // Empty and "." parts are dropped, so "a//./b" comes out as "a/b".
    if (!part.empty() && part != ".") {
      if (!out.empty())
        out += '/';
      out += part;
    }
    start = end + 1;
  }
  // A name such as "./" has no part left; returning none keeps it from standing for the
  // destination folder itself.
  if (out.empty())
    return std::nullopt;
  return out;
}

std::string base_name(const std::string& rel) {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

void remove_all(const std::string& path) {
  platform::remove_tree(path, [](const std::string& p) { return platform::remove_path(p); });
}

// Copies one entry in pieces of up to 1 MiB, so memory use does not grow with the entry. A failure
// may leave a partial target behind; unpack_engine then removes the whole temporary folder.
Status copy_entry(zip_t* za, zip_uint64_t i, const std::string& target, unsigned mode) {
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(za, i, 0));
  if (!in)
    return err("Ошибка архива движка: " + std::string(zip_strerror(za)));
  auto out = platform::create_file(target, {platform::Create::replace, mode, true});
  if (!out)
    return err("Не удалось распаковать движок: " + out.error());
  std::vector<char> buf(1 << 20);
  for (;;) {
    // Zero is the end of the entry, a negative count an error. Reading on until zero matters,
    // because a CRC mismatch is reported only at the end of the data.
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0)
      return err("Не удалось распаковать движок: " + std::string(zip_file_strerror(in.get())));
    if (n == 0)
      break;
    if (auto w = out->write({buf.data(), static_cast<size_t>(n)}); !w)
      return err("Не удалось распаковать движок: " + w.error());
  }
  // Closing can still report a failed write, so its result decides whether the entry counts as
  // unpacked.
  if (auto c = out->close(); !c)
    return err("Не удалось распаковать движок: " + c.error());
  return {};
}

Status unpack_into(const std::string& archive, const std::string& dest) {
  // Opening the file first lets one that is missing or unreadable get its own message instead of
  // being called a damaged archive.
  if (auto f = platform::open_for_reading(archive, platform::OpenWait::no_wait); !f)
    return err("Не открылся архив движка: " + f.error());
  int code = 0;
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse it when
  // they disagree. On failure there is no archive object to ask, so the text is built from the
  // code.
  std::unique_ptr<zip_t, ZipClose> za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err("Повреждён архив движка: " + text);
  }
  if (int e = platform::create_folders(dest))
    return err("Не удалось распаковать движок: " + platform::sys_error_text(e));
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // The raw flag returns the name's bytes as stored, with no guess at their encoding.
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!raw)
      return err("Ошибка архива движка: " + std::string(zip_strerror(za.get())));
    std::string name = raw;
    auto rel = contained(name);
    if (!rel)
      continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    (void)zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attrs);
    // A Unix archiver keeps the file mode in the upper 16 bits of the attributes. For other
    // systems, or when the attributes can't be read, the mode is 0 and the entry counts as a
    // regular file.
    const uint32_t unix_mode = opsys == kOpsysUnix ? attrs >> 16 : 0;
    if ((unix_mode & kTypeMask) == kTypeLink)
      continue; // never a link: it could point anywhere
    const std::string target = dest + "/" + *rel;
    // A folder shows itself by a trailing separator or by its mode. The name is not empty here,
    // since contained refuses an empty one, so back() is valid.
    if (name.back() == '/' || name.back() == '\\' || (unix_mode & kTypeMask) == kTypeDir) {
      (void)platform::create_folders(target);
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so each file's
    // parent is made first. A failure here shows up when the file is created.
    if (auto slash = target.rfind('/'); slash != std::string::npos)
      (void)platform::create_folders(target.substr(0, slash));
    // The execute bits only; never setuid or setgid.
    unsigned mode = 0644 | (unix_mode & 0111);
    // An archive without Unix modes would leave the server at 0644, which can't be started.
    if (ascii_iequals(base_name(*rel), kServerExe))
      mode = 0755;
    if (Status s = copy_entry(za.get(), i, target, mode); !s)
      return s;
  }
  return {};
}

} // namespace

std::string engine_folder(const std::string& build) {
  return ai_dir() + "/bin/" + kEngineRelease + "-" + build;
}

std::string engine_archive(const std::string& build) {
  return ai_dir() + "/llama-" + kEngineRelease + "-" + build + ".zip";
}

// Each level down lowers depth by one, and 0 ends the search. A folder that can't be listed counts
// as holding nothing, so a missing engine folder simply gives none.
std::optional<std::string> find_server_exe(const std::string& folder, int depth) {
  if (depth <= 0)
    return std::nullopt;
  auto entries = platform::list_folder(folder, platform::Links::keep);
  if (!entries)
    return std::nullopt;
  for (const auto& e : *entries) {
    const std::string path = folder + "/" + e.name;
    if (e.info && e.info->kind == platform::FileKind::folder) {
      if (auto found = find_server_exe(path, depth - 1))
        return found;
    } else if (valid_utf8(e.name) && ascii_iequals(e.name, kServerExe)) {
      return path;
    }
  }
  return std::nullopt;
}

// Everything goes into a sibling folder first, cleared of what an interrupted run may have left.
// The old engine is removed only after the new one is fully written, and just before the rename,
// which can't replace a folder that has files in it.
Status unpack_engine(const std::string& archive, const std::string& folder) {
  const std::string temp = folder + ".unpacking";
  remove_all(temp);
  if (Status s = unpack_into(archive, temp); !s) {
    remove_all(temp);
    return s;
  }
  // Only a whole unpack takes the engine's name.
  remove_all(folder);
  if (int e = platform::rename_path(temp, folder)) {
    remove_all(temp);
    return err("Не удалось распаковать движок: " + platform::sys_error_text(e));
  }
  return {};
}

// An engine already in its folder is returned at once, with no download. Otherwise the steps run
// in a fixed order: download, digest check, unpack, and a second search for the program.
Result<std::string> ai_engine_fetch(shell::App& app, const AiConfig& c, const std::string& build,
                                    const std::string& address) {
  const std::string folder = engine_folder(build);
  if (auto found = find_server_exe(folder, 4))
    return *found;
  if (int e = platform::create_folders(ai_dir() + "/bin"))
    return err("Не удалось создать папку движка: " + platform::sys_error_text(e));
  emit_ai_note(app, "Скачиваю движок модели…", 4);
  // The download starts at 4 percent with a span of 18, so it ends at 22, below the 24 of the
  // unpacking note.
  DownloadJob job{&app, {address}, engine_archive(build), "Движок", c.engine_min_size, 4, 18};
  if (Status s = ai_model_download(job, c); !s)
    return err(s.error());
  // The check comes before the unpacking, so an archive that fails it never reaches the engine
  // folder.
  if (Status s = engine_archive_check(c, build, job.destination); !s)
    return err(s.error());
  emit_ai_note(app, "Распаковываю движок…", 24);
  if (Status s = unpack_engine(job.destination, folder); !s)
    return err(s.error());
  if (auto found = find_server_exe(folder, 4))
    return *found;
  return err("В архиве нет llama-server.exe");
}

} // namespace brenvo
