// The store of a stored record's file: written through the player's links,
// what could not be read kept aside first, and the player's words for that
// kept on disk until told.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/files_detail.h"
#include "base/json_strict.h"

namespace brenvo {

namespace {

using detail::folder_of;
using nlohmann::json;

void (*g_step_hook)(int) = nullptr;

void step(int n) {
  if (g_step_hook)
    g_step_hook(n);
}

// One keep-aside not yet told: where the original is to lie, the staged
// name it lies under while exchanged, and which file it is.
struct Untold {
  std::string kept;
  std::string staged;
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::string notice;
};

std::string journal_of(const std::string& target) { return target + ".damaged-notice"; }

// Whether kept is one of target's kept names, TARGET.damaged-N beside it.
bool kept_name_of(const std::string& target, const std::string& kept) {
  const std::string prefix = target + ".damaged-";
  if (kept.size() <= prefix.size() || kept.compare(0, prefix.size(), prefix) != 0)
    return false;
  const std::string_view n = std::string_view(kept).substr(prefix.size());
  if (n.size() > 5 || n[0] == '0' || n.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  return std::stoul(std::string(n)) <= kStoreKeptNamesMax;
}

// Whether an entry names only what a store of target makes: one of its kept
// names, and a temporary of its writers beside it. The start's mend deletes
// and renames what an entry names, so an entry naming anything else (the
// file itself, a file elsewhere, another file beside it) is none of ours.
bool own_entry(const std::string& target, const Untold& u) {
  return kept_name_of(target, u.kept) &&
         (u.staged.empty() || detail::temporary_writer(u.staged, {target}));
}

// The entries of target's notice record that are its own; `dropped`, when
// given, says whether the record held others.
std::vector<Untold> read_journal(const std::string& target, bool* dropped = nullptr) {
  std::string text;
  std::vector<Untold> out;
  if (dropped)
    *dropped = false;
  if (read_whole_file(journal_of(target), text, 1u << 20) != 0)
    return out;
  auto doc = parse_strict_json(text);
  if (!doc || !doc->value.is_array())
    return out;
  for (const json& e : doc->value) {
    if (!e.is_object())
      continue;
    // A member of the wrong kind (a hand edit) reads as missing: value()
    // would throw at start.
    auto text_of = [&](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number_of = [&](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_number_unsigned() ? it->get<uint64_t>() : uint64_t(0);
    };
    Untold u;
    u.kept = text_of("kept");
    u.staged = text_of("staged");
    u.dev = number_of("dev");
    u.ino = number_of("ino");
    u.notice = text_of("notice");
    if (own_entry(target, u))
      out.push_back(std::move(u));
    else if (dropped)
      *dropped = true;
  }
  return out;
}

int write_journal(const std::string& target, const std::vector<Untold>& entries) {
  if (entries.empty())
    return ::unlink(journal_of(target).c_str()) == 0 || errno == ENOENT ? 0 : errno;
  json all = json::array();
  for (const Untold& u : entries)
    all.push_back({{"kept", u.kept},
                   {"staged", u.staged},
                   {"dev", u.dev},
                   {"ino", u.ino},
                   {"notice", u.notice}});
  const int e = replace_file(
      journal_of(target), all.dump(-1, ' ', false, json::error_handler_t::replace), nullptr, 0600);
  // A folder at the record's name, not at the file's: said so.
  return e == EISDIR ? kStoreNoticeIsFolder : e;
}

bool same_file(const struct stat& st, uint64_t dev, uint64_t ino) {
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

// Renames from to to unless something is there already: EEXIST then.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without the flag: a link cannot replace, a folder is
  // looked for first.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0)
      return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
  }
  if (::lstat(to.c_str(), &st) == 0)
    return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The first TARGET.damaged-N that nothing stands at.
int free_kept_name(const std::string& target, std::string& out) {
  for (unsigned n = 1; n <= kStoreKeptNamesMax; ++n) {
    std::string to = target + ".damaged-" + std::to_string(n);
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
      continue;
    if (errno != ENOENT)
      return errno;
    out = std::move(to);
    return 0;
  }
  return kStoreKeptNamesUsed;
}

bool cannot_link(int e) {
  return e == EPERM || e == EXDEV || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

// Keeps what stands at target aside and puts the staged file in its place.
// The journal holds `untold` and, from before the first move on, this
// keep-aside. 0 or the errno; on failure the target is as it was.
int keep_and_place(const std::string& target, const struct stat& old, const std::string& tmp,
                   std::vector<Untold> untold,
                   const std::function<std::string(const std::string&)>& notice,
                   std::string& kept) {
  const size_t mine = untold.size();
  untold.push_back(
      Untold{"", tmp, static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino), ""});
  auto note = [&](int taken) {
    if (taken == 0) {
      untold[mine].kept = kept;
      untold[mine].notice = notice ? notice(kept) : std::string();
      taken = write_journal(target, untold);
    }
    return taken;
  };
  auto forget = [&](int e) {
    untold.pop_back();
    (void)write_journal(target, untold);
    return e;
  };
  bool exchange = S_ISDIR(old.st_mode); // a folder has no second name
  for (;;) {
    if (int e = note(free_kept_name(target, kept)))
      return forget(e);
    step(2);
    if (exchange)
      break;
    if (::link(target.c_str(), kept.c_str()) == 0) {
      step(3);
      if (int e = detail::rename_staged(tmp, target)) {
        ::unlink(kept.c_str()); // the original is still at its name
        return forget(e);
      }
      return 0;
    }
    const int e = errno;
    if (e == EEXIST)
      continue; // taken meanwhile: the next name
    if (!cannot_link(e))
      return forget(e);
    exchange = true;
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    step(3);
    // The original now lies under the staged name, which the journal holds.
    for (;;) {
      const int e = rename_no_replace(tmp, kept);
      if (e == 0)
        return 0;
      if (e != EEXIST || note(free_kept_name(target, kept)) != 0) {
        // Back as it was: the original at its name, the new text unlinked.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
          ::unlink(tmp.c_str());
        return forget(e == EEXIST ? kStoreKeptNamesUsed : e);
      }
    }
  }
  if (errno != EINVAL && errno != ENOSYS)
    return forget(errno);
  // No exchange on this file system: the one way left leaves the name empty
  // between the two renames; the journal still tells where the original is.
  if (int e = rename_no_replace(target, kept))
    return forget(e);
  step(3);
  if (int e = detail::rename_staged(tmp, target)) {
    (void)rename_no_replace(kept, target); // the old one back where it was
    return forget(e);
  }
  return 0;
}

} // namespace

void set_store_step_hook(void (*hook)(int)) { g_step_hook = hook; }

int store_file(const std::string& path, std::string_view text, bool keep_aside,
               std::string* kept_as, const std::function<std::string(const std::string&)>& notice) {
  const std::string target = link_target(path);
  struct stat st;
  const bool there = ::lstat(target.c_str(), &st) == 0;
  // Through a link only a file is written: a folder or FIFO it points at is
  // the player's, never ours to move aside.
  if (there && target != path && !S_ISREG(st.st_mode))
    return kStoreLinkToNoFile;
  const mode_t mode = there && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
  std::string tmp;
  if (int e = detail::stage(target, text, mode, nullptr, tmp))
    return e;
  step(1);
  std::string kept;
  if (keep_aside && there) {
    if (int e = keep_and_place(target, st, tmp, read_journal(target), notice, kept)) {
      ::unlink(tmp.c_str());
      return e;
    }
  } else if (int e = detail::rename_staged(tmp, target)) {
    return e;
  }
  step(4);
  if (kept_as)
    *kept_as = kept;
  return 0;
}

std::vector<std::string> untold_notices(const std::string& path) {
  std::vector<std::string> out;
  for (Untold& u : read_journal(link_target(path)))
    if (!u.notice.empty())
      out.push_back(std::move(u.notice));
  return out;
}

void notices_told(const std::string& path) { (void)write_journal(link_target(path), {}); }

std::string store_notice_path(const std::string& path) { return journal_of(link_target(path)); }

void mend_store(const std::string& path) {
  const std::string target = link_target(path);
  bool dropped = false;
  std::vector<Untold> entries = read_journal(target, &dropped);
  std::vector<Untold> left;
  for (Untold& u : entries) {
    struct stat at_kept, at_name;
    if (::lstat(u.kept.c_str(), &at_kept) == 0) {
      if (::lstat(target.c_str(), &at_name) == 0 && at_name.st_dev == at_kept.st_dev &&
          at_name.st_ino == at_kept.st_ino) {
        ::unlink(u.kept.c_str()); // linked, never replaced: as if never begun
        continue;
      }
      left.push_back(std::move(u));
      continue;
    }
    // Exchanged and then killed: the original under the staged name.
    struct stat at_staged;
    if (!u.staged.empty() && ::lstat(u.staged.c_str(), &at_staged) == 0 &&
        same_file(at_staged, u.dev, u.ino) && rename_no_replace(u.staged, u.kept) == 0)
      left.push_back(std::move(u));
  }
  if (dropped || left.size() != entries.size())
    (void)write_journal(target, left);
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  remove_stale_temporaries(folder_of(target), {name, journal_of(name)});
}

} // namespace brenvo
