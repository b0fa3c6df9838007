#include "core/services/update.h"
#include "base/files.h"

#include <cerrno>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/random.h"
#include "base/text.h"
#include "brenvo/build_config.h"
#include "core/app/folders.h"
#include "core/app/runtime.h"
#include "core/services/release_verify.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace brenvo {

namespace {

constexpr int kAttempts = 90;

// Writes a copy of from at to through a file beside it, so that a copy cut
// off halfway never stands at to.
int copy_whole(const UpdateFs& fs, const std::string& from, const std::string& to) {
  const std::string tmp = to + ".new";
  int e = fs.copy_file(from, tmp);
  if (e == 0)
    e = fs.rename(tmp, to);
  if (e != 0)
    fs.remove(tmp);
  return e;
}

// Moves the new build onto the target. Across file systems a rename fails
// with EXDEV: the build is then copied beside the target first, so the final
// step is still a rename within one folder and the target is never half-written.
int place_new_build(const UpdateFs& fs, const std::string& from, const std::string& to) {
  int e = fs.rename(from, to);
  if (e != EXDEV)
    return e;
  if ((e = copy_whole(fs, from, to)) != 0)
    return e;
  fs.remove(from);
  return 0;
}

// The file at from also at to, which must be free: a second name, else a copy.
int keep_as(const UpdateFs& fs, const std::string& from, const std::string& to) {
  return fs.link(from, to) == 0 ? 0 : copy_whole(fs, from, to);
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The bytes are hashed as they are copied, so what is placed is exactly what
// was checked, whatever happens to the file at from meanwhile.
int copy_new_file(const std::string& from, const std::string& to,
                  const std::optional<std::string>& sha256) {
  const auto [from_dir, from_name] = split_path(from);
  platform::File in;
  if (int e = platform::open_below(from_dir, from_name, platform::OpenWait::no_wait, in))
    return e;
  auto info = in.info();
  if (!info)
    return EIO;
  if (info->kind != platform::FileKind::file)
    return EINVAL;
  auto token = random_token();
  if (!token)
    return EAGAIN;
  const auto [to_dir, to_name] = split_path(to);
  const std::string temp = (to_dir == "/" ? "" : to_dir) + "/." + to_name + "." + *token + ".tmp";
  auto out = platform::create_file(temp, {platform::Create::fresh, 0755, false});
  if (!out)
    return EACCES;
  int e = 0;
  Sha256 sum;
  uint64_t copied = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = in.read(buf.data(), buf.size());
    if (!n) {
      e = EIO;
      break;
    }
    if (*n == 0)
      break;
    const std::string_view piece(buf.data(), *n);
    sum.update(piece);
    copied += *n;
    if (!out->write(piece)) {
      e = EIO;
      break;
    }
  }
  // A file cut or grown while it was read is not the build measured.
  if (e == 0 && sha256 && (copied != info->size || sum.hex() != *sha256))
    e = EBADMSG;
  if (e == 0 && !out->sync())
    e = EIO;
  (void)out->close();
  if (e == 0)
    e = platform::rename_no_replace(temp, to);
  if (e != 0)
    (void)platform::remove_file(temp);
  return e;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string backup_path(const std::string& path) { return path + ".bak"; }

std::optional<UpdateArgs> parse_update_args(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--apply-update")
    return std::nullopt;
  std::optional<std::string> from, to;
  for (size_t i = 2; i < args.size();) {
    bool has_value = i + 1 < args.size();
    if (has_value && args[i] == "--to") {
      to = args[i + 1];
      i += 2;
    } else if (has_value && args[i] == "--from") {
      from = args[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
  if (!from || !to)
    return std::nullopt;
  return UpdateArgs{*from, *to};
}

UpdateFs real_update_fs() {
  UpdateFs fs;
  fs.is_regular_file = platform::is_file;
  // A dangling link still stands at the path and is moved like a file.
  fs.exists = platform::exists;
  fs.remove = platform::remove_file;
  fs.rename = platform::rename_path;
  fs.link = platform::hard_link;
  fs.copy_file = platform::copy_file;
  fs.copy_new = copy_new_file;
  fs.installed_sha256 = []() -> std::optional<std::string> {
    auto record = installed_read();
    if (!record)
      return std::nullopt;
    return ascii_lower(trim_ws(record->sha256)); // as the digest is written
  };
  fs.spawn = [](const std::string& p) {
    // On Windows the swap itself waits for the old copy to let go of its
    // file; here it does not, so the guard is what tells that it has ended.
    (void)platform::single_instance_wait_free(build::kAppId, std::chrono::seconds(30));
    (void)platform::spawn_detached(p, {});
  };
  fs.sleep_1s = [] { runtime::clock().sleep_for(std::chrono::seconds(1)); };
  return fs;
}

void apply_update(const std::string& from, const std::string& to) {
  apply_update_with(real_update_fs(), from, to);
}

void apply_update_with(const UpdateFs& fs, const std::string& from, const std::string& to) {
  const std::string bak = backup_path(to);
  // Ended between any two steps (a power cut, a kill), the folder still
  // holds a launcher at the target: the old build is never moved away from
  // it, and the new one takes its place in a single rename.
  if (from != to) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      if (attempt > 1)
        fs.sleep_1s();
      if (!fs.is_regular_file(from))
        break;
      if (fs.exists(to)) {
        fs.remove(bak);
        if (keep_as(fs, to, bak) != 0)
          continue;
      }
      if (place_new_build(fs, from, to) == 0) {
        fs.spawn(to);
        return;
      }
    }
  }
  // Whatever launcher stands at the target now is the one the user gets.
  fs.spawn(to);
}

void repair_update_target(const UpdateFs& fs, const std::string& exe) {
  const std::string bak_tail = backup_path("");
  const bool from_backup = ends_with(exe, bak_tail);
  const std::string target = from_backup ? exe.substr(0, exe.size() - bak_tail.size()) : exe;
  if (target.empty() || fs.exists(target))
    return;
  const size_t slash = target.find_last_of("/\\");
  const std::string fresh =
      (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
      kUpdateDownloadName;
  // Whatever stands at the download's name is placed only as the build the
  // installed-build record names: the record is written before the download.
  if (auto sum = fs.installed_sha256(); sum && !sum->empty()) {
    const int placed = fs.copy_new(fresh, target, *sum);
    if (placed == 0)
      (void)fs.remove(fresh);
    if (placed == 0 || placed == EEXIST)
      return;
  }
  // The backup's build goes back: a second name, else a copy, neither of
  // which replaces what another start put there meanwhile.
  if (from_backup && fs.link(exe, target) != 0)
    (void)fs.copy_new(exe, target, std::nullopt);
}

// --- Installed-build record ---

std::string installed_path() { return platform::path_join(app_data_dir(), "installed.json"); }

std::optional<Installed> installed_read() {
  auto text = read_file_text(platform::host_path(installed_path()));
  if (!text)
    return std::nullopt;
  auto doc = parse_strict_json(*text); // also refuses invalid UTF-8 and a BOM
  if (!doc)
    return std::nullopt;
  const nlohmann::json& v = doc->value;
  if (v.is_array()) {
    if (v.size() != 2 || !v[0].is_string() || !v[1].is_string())
      return std::nullopt;
    return Installed{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  if (!v.is_object())
    return std::nullopt;
  if (doc->duplicated("", "version") || doc->duplicated("", "sha256"))
    return std::nullopt;
  auto version = v.find("version");
  auto sha256 = v.find("sha256");
  if (version == v.end() || sha256 == v.end() || !version->is_string() || !sha256->is_string())
    return std::nullopt;
  return Installed{version->get<std::string>(), sha256->get<std::string>()};
}

void installed_write(const std::string& version, const std::string& sha256) {
  Installed rec{std::string(trim_ws(version)), ascii_lower(trim_ws(sha256))};
  // Not storable as JSON text; the previous record stays, as on any failure.
  if (!valid_utf8(rec.version) || !valid_utf8(rec.sha256))
    return;
  nlohmann::ordered_json j;
  j["version"] = rec.version;
  j["sha256"] = rec.sha256;
  (void)platform::create_folders(platform::host_path(app_data_dir()));
  (void)write_file_atomic(platform::host_path(installed_path()), j.dump());
}

} // namespace brenvo
