// Registry calls over the hive files of the system root. Each file has one
// lock: writers re-read the file under it, change their copy and replace the
// file atomically, so two writers in this process never lose each other's
// values. Opening a key checks the file (same inode, size and modification
// time: the parsed copy is reused) and the key keeps that copy, so a long
// enumeration costs no file access per index; a write of this process moves
// a generation counter, and keys opened before it then read the file again.
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/linux/registry_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

// A RegKey is filled and read through this struct. The node it stores is a bare pointer into the
// hive that view_ shares, so the two must come from the same load: the key's share of the hive is
// what keeps the node valid.
struct RegKeyAccess {
  static RegKey make(RegRoot root, std::string path, uint32_t access, std::string hive_path,
                     std::shared_ptr<const regtext::Hive> view, const regtext::Key* node,
                     uint64_t generation) {
    RegKey k;
    k.node_ = node;
    k.root_ = root;
    k.path_ = std::move(path);
    k.access_ = access;
    k.hive_path_ = std::move(hive_path);
    k.view_ = std::move(view);
    k.generation_ = generation;
    return k;
  }
  static const std::string& hive_path(const RegKey& k) { return k.hive_path_; }
  static const std::shared_ptr<const regtext::Hive>& view(const RegKey& k) { return k.view_; }
  static uint64_t generation(const RegKey& k) { return k.generation_; }
  static const regtext::Key* node(const RegKey& k) { return k.node_; }
};

namespace {

using regtext::Hive;
using regtext::Key;

// ---- Messages --------------------------------------------------------------

const char* message_of(uint32_t code) {
  switch (code) {
  case kRegErrNotFound:
    return "The system cannot find the file specified.";
  case kRegErrAccessDenied:
    return "Access is denied.";
  case kRegErrInvalidParam:
    return "The parameter is incorrect.";
  case kRegErrMoreData:
    return "More data is available.";
  case kRegErrNoMoreItems:
    return "No more data is available.";
  case kRegErrBadHive:
    return "The configuration registry database is corrupt.";
  case kRegErrIoFailed:
    return "An I/O operation initiated by the registry failed unrecoverably.";
  default:
    // reg_error_text takes the null as a sign to build a text from the number instead.
    return nullptr;
  }
}

RegError error_of(uint32_t code) { return RegError{code, reg_error_text(code)}; }

template <class T> RegResult<T> fail(uint32_t code) {
  RegResult<T> r;
  r.error = error_of(code);
  return r;
}
// Passes on an error that already has its text, such as the system's own wording from io_error,
// where the overload above looks the text up from the code.
template <class T> RegResult<T> fail(RegError e) {
  RegResult<T> r;
  r.error = std::move(e);
  return r;
}
template <class T> RegResult<T> success(T v) {
  RegResult<T> r;
  r.value = std::move(v);
  return r;
}

// ---- Injected faults -------------------------------------------------------

std::mutex g_faults_mu;
// Guarded by g_faults_mu. A fault stays after it has fired, until reg_clear_faults, and when two
// match the one injected first wins.
std::vector<RegFault> g_faults;

// The code of the first fault that fits this call, or none. Root, operation and path must match; a
// value name or index narrows a fault only when it is set, so a fault without them hits each call
// of that kind on the key.
std::optional<uint32_t> injected(RegRoot root, std::string_view key, RegOp op,
                                 std::optional<std::string_view> value,
                                 std::optional<uint32_t> index) {
  std::lock_guard<std::mutex> lock(g_faults_mu);
  if (g_faults.empty())
    return std::nullopt;
  // Paths are compared part by part in folded form, so a fault on "Software\Wine" also hits a call
  // for "SOFTWARE\wine".
  auto folded_path = [](std::string_view p) {
    std::u16string out;
    for (auto& part : regtext::split_path(p)) {
      if (!out.empty())
        out += u'\\';
      out += regtext::fold(part);
    }
    return out;
  };
  std::u16string k = folded_path(key);
  for (const auto& f : g_faults) {
    if (f.root != root || f.op != op || folded_path(f.key) != k)
      continue;
    // A fault that names a value cannot match a call that passes none, such as an open or an
    // enumeration. The index check below works the same way.
    if (f.value_name && (!value || regtext::fold(utf8_to_utf16_lossy(*f.value_name)) !=
                                       regtext::fold(utf8_to_utf16_lossy(*value))))
      continue;
    if (f.index && (!index || *f.index != *index))
      continue;
    return f.code;
  }
  return std::nullopt;
}

// ---- Hive files ------------------------------------------------------------

struct Signature {
  // The defaults describe an absent file, so two looks at a file that is not there compare equal
  // and the cached empty hive is reused.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Signature&) const = default;
};

// The state kept for one hive path. Where both locks are needed, mu is taken before cache_mu;
// taking them the other way round could deadlock with modify().
struct HiveFile {
  std::mutex mu; // held around every read-modify-write of the file
  // Guards cached, sig and hive. Readers take only this lock and hold it briefly, so they don't
  // wait while a writer holding mu reads or replaces the file.
  std::mutex cache_mu;
  bool cached = false;
  Signature sig;
  // Replaced as a whole, never changed in place: open keys share it and hold pointers into it.
  std::shared_ptr<const Hive> hive;
  std::atomic<uint64_t> generation{0}; // counts this process's writes
};

// A hive with the generation read before it was loaded. A key stores both, and view_of compares
// the number later to learn whether this process has written since.
struct Loaded {
  std::shared_ptr<const Hive> hive;
  uint64_t generation = 0;
};

// Guards only the map inside hive_file, not the entries it holds.
std::mutex g_files_mu;

// Finds or creates the state of a path. Entries are never erased and each is its own allocation,
// so the reference stays valid after the lock is released and while the map grows. Both locks work
// only because equal paths lead to the same entry.
HiveFile& hive_file(const std::string& path) {
  static auto* files = new std::map<std::string, std::unique_ptr<HiveFile>>();
  std::lock_guard<std::mutex> lock(g_files_mu);
  auto& slot = (*files)[path];
  if (!slot)
    slot = std::make_unique<HiveFile>();
  return *slot;
}

RegError io_error(int e) { return RegError{kRegErrIoFailed, sys_error_text(e)}; }

// Fills sig with the file's identity. An absent file is no error: it gives the default signature,
// and a path that runs through something other than a folder (ENOTDIR) counts as absent too.
std::optional<RegError> stat_file(const std::string& path, Signature& sig) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      sig = Signature{};
      return std::nullopt;
    }
    return io_error(errno);
  }
  sig.exists = true;
  sig.dev = st.st_dev;
  sig.ino = st.st_ino;
  sig.size = st.st_size;
  // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005 and two writes
  // within the same second can still differ.
  sig.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return std::nullopt;
}

// The hive as the file holds it now; an absent file is an empty hive.
RegResult<Loaded> load(const std::string& path, bool machine) {
  HiveFile& file = hive_file(path);
  // An attempt starts over when the file vanishes or changes while it is read. After three such
  // attempts the call fails with an I/O error instead of looping for as long as another program
  // keeps writing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Read before the check: a write that lands after it is seen as a newer generation.
    uint64_t generation = file.generation.load();
    Signature before;
    if (auto e = stat_file(path, before))
      return fail<Loaded>(*e);
    {
      std::lock_guard<std::mutex> lock(file.cache_mu);
      if (file.cached && file.sig == before)
        return success(Loaded{file.hive, generation});
    }
    std::shared_ptr<Hive> fresh;
    if (!before.exists) {
      fresh = std::make_shared<Hive>(regtext::empty_hive(machine));
    } else {
      std::string text;
      if (int e = read_whole_file(path, text)) {
        if (e == ENOENT)
          continue; // removed between stat and open
        return fail<Loaded>(io_error(e));
      }
      auto parsed = regtext::parse(std::move(text));
      if (!parsed)
        return fail<Loaded>(kRegErrBadHive);
      // A file that is empty or holds only blank lines parses to a hive without a header. It gets
      // the standard one here, since a later save would otherwise write a file without the
      // signature line that parse() demands.
      if (parsed->header.empty())
        parsed->header = regtext::empty_hive(machine).header;
      fresh = std::make_shared<Hive>(std::move(*parsed));
    }
    Signature after;
    if (auto e = stat_file(path, after))
      return fail<Loaded>(*e);
    if (after != before)
      continue; // another program replaced it while we read
    // If the file is replaced between the second stat and this store, the signature kept here no
    // longer matches it, and the next load parses the file again.
    std::lock_guard<std::mutex> lock(file.cache_mu);
    file.cached = true;
    file.sig = after;
    file.hive = fresh;
    return success(Loaded{fresh, generation});
  }
  return fail<Loaded>(kRegErrIoFailed);
}

RegResult<Loaded> load(RegRoot root) {
  return load(reg_hive_path(root), root == RegRoot::LocalMachine);
}

// The key's data as the key reads it: from its own view, or from the file
// again once this process wrote to it. None when the key no longer exists.
struct KeyView {
  // Holds the hive that node points into. Moving it moves only the shared pointer, so node stays
  // valid, but it must not be dropped while node is in use.
  Loaded loaded;
  const Key* node = nullptr;
};

// Walks down from a key one part at a time. A missing part turns `from` null and the remaining
// parts are then passed over, so the result is null for a path that does not exist.
const Key* find_key(const Key* from, std::string_view path) {
  regtext::each_part(path, std::string_view("\\"), [&](std::string_view part) {
    if (from)
      from = from->child(regtext::FoldedText(part).folded());
  });
  return from;
}

// An unchanged generation answers from the key's own copy without touching the file, so another
// program's change stays unseen by that key. After a write of this process the path is looked up
// again in a fresh load. The key itself is not updated, so its later calls go through load() as
// well, which costs a stat while the cache still fits.
RegResult<KeyView> view_of(const RegKey& key) {
  const std::string& path = RegKeyAccess::hive_path(key);
  if (path.empty())
    return fail<KeyView>(kRegErrInvalidParam); // never opened
  HiveFile& file = hive_file(path);
  if (file.generation.load() == RegKeyAccess::generation(key))
    return success(KeyView{Loaded{RegKeyAccess::view(key), RegKeyAccess::generation(key)},
                           RegKeyAccess::node(key)});
  auto loaded = load(path, key.root() == RegRoot::LocalMachine);
  if (!loaded)
    return fail<KeyView>(loaded.error);
  const Key* node = find_key(&loaded.value->hive->root, key.path());
  if (!node)
    return fail<KeyView>(kRegErrNotFound);
  return success(KeyView{std::move(*loaded.value), node});
}

// Creates each leading folder in turn and accepts those that exist. For "/a/b" the prefixes are
// "", "/a" and "/a/b"; the empty one, from the leading slash, is skipped.
std::optional<RegError> mkdir_parents(const std::string& dir) {
  if (dir.empty())
    return std::nullopt;
  std::string cur;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos)
      next = dir.size();
    cur = dir.substr(0, next);
    pos = next + 1;
    if (cur.empty())
      continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      return io_error(errno);
  }
  return std::nullopt;
}

// Temp file beside the hive, fsync, rename over it. sig gets the written
// file's identity (a rename keeps it), taken before anyone else can replace it.
std::optional<RegError> write_atomic(const std::string& path, const std::string& text,
                                     Signature& sig) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    if (auto e = mkdir_parents(path.substr(0, slash)))
      return e;
  struct stat st;
  if (int e = replace_file(path, text, &st))
    return io_error(e);
  sig.exists = true;
  sig.dev = st.st_dev;
  sig.ino = st.st_ino;
  sig.size = st.st_size;
  sig.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return std::nullopt;
}

// Load, change a copy, write it back, all under the file's lock. `change`
// sets write to false to write nothing. `done` gets the hive as stored.
template <class F>
std::optional<RegError> modify(const std::string& path, bool machine, F change,
                               Loaded* done = nullptr) {
  HiveFile& file = hive_file(path);
  // Held from the load to the rename. Without it two writers could start from the same hive, and
  // the later rename would drop the earlier one's values.
  std::lock_guard<std::mutex> lock(file.mu);
  auto current = load(path, machine);
  if (!current)
    return current.error;
  // The loaded hive is shared with the cache and with open keys, so the change is made on a copy.
  // If it fails, or writes nothing, nobody sees it.
  auto copy = std::make_shared<Hive>(*current.value->hive);
  bool write = false;
  if (auto e = change(*copy, write))
    return e;
  if (!write) {
    // The caller still needs the hive when nothing was written: reg_create_key opens a key that
    // already existed from it.
    if (done)
      *done = *current.value;
    return std::nullopt;
  }
  // serialize() stamps the changed keys, so the copy is what the file now says.
  std::string text = regtext::serialize(*copy, static_cast<uint64_t>(std::time(nullptr)));
  Signature sig;
  if (auto e = write_atomic(path, text, sig)) {
    // After a failed write the cached copy is not relied on, so the next load reads the file
    // again.
    std::lock_guard<std::mutex> cache(file.cache_mu);
    file.cached = false;
    return e;
  }
  uint64_t generation;
  {
    // Hive and signature are stored before the generation moves, all under cache_mu. A load that
    // already sees the new number has to wait for this lock and so cannot pair it with the old
    // hive.
    std::lock_guard<std::mutex> cache(file.cache_mu);
    file.cached = true;
    file.sig = sig;
    file.hive = copy;
    // fetch_add returns the old value: from 4 the counter moves to 5, and 5 is what a key opened
    // from this result must carry to count as current.
    generation = file.generation.fetch_add(1) + 1;
  }
  if (done)
    *done = Loaded{copy, generation};
  return std::nullopt;
}

const Key* find_key(const Hive& hive, std::string_view path) { return find_key(&hive.root, path); }

// Rebuilds a path from its parts with single backslashes, the form in which a key keeps its path
// and later calls look it up.
std::string normalized_path(std::string_view path) {
  std::string out;
  regtext::each_part(path, std::string_view("\\"), [&](std::string_view part) {
    if (!out.empty())
      out += '\\';
    out += part;
  });
  return out;
}

// Only the view flags are ignored; the rest of the mask decides what the key may do.
uint32_t effective_access(uint32_t access) { return access & ~(kRegWow64_32Key | kRegWow64_64Key); }

} // namespace

// A code without a message still gets a readable text: 9999 gives "Unknown error 9999. (os error
// 9999)".
std::string reg_error_text(uint32_t code) {
  const char* msg = message_of(code);
  std::string text = msg ? msg : "Unknown error " + std::to_string(code) + ".";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string reg_hive_path(RegRoot root) {
  return system_root() + (root == RegRoot::CurrentUser ? "/user.reg" : "/system.reg");
}

namespace {

RegResult<RegKey> open_in(RegRoot root, std::string path, uint32_t access, Loaded loaded) {
  // Looked up before the path and the hive are moved into the key. The node survives that move,
  // because only the shared pointer to the hive changes hands.
  const Key* node = find_key(*loaded.hive, path);
  if (!node)
    return fail<RegKey>(kRegErrNotFound);
  return success(RegKeyAccess::make(root, std::move(path), effective_access(access),
                                    reg_hive_path(root), std::move(loaded.hive), node,
                                    loaded.generation));
}

} // namespace

// The access mask is not checked against anything here, only recorded; reading, enumerating and
// setting test it later. An injected fault answers before the file is looked at.
RegResult<RegKey> reg_open_key(RegRoot root, std::string_view path, uint32_t access) {
  std::string p = normalized_path(path);
  if (auto code = injected(root, p, RegOp::Open, std::nullopt, std::nullopt))
    return fail<RegKey>(*code);
  auto loaded = load(root);
  if (!loaded)
    return fail<RegKey>(loaded.error);
  return open_in(root, std::move(p), access, std::move(*loaded.value));
}

RegResult<RegKey> reg_open_subkey(const RegKey& parent, std::string_view name, uint32_t access) {
  std::string sub = normalized_path(name);
  // Joins without a stray backslash when either side is empty: "Software" and "Wine\Fonts" give
  // "Software\Wine\Fonts", while an empty name opens the parent's own path again.
  std::string p = parent.path().empty() ? sub
                  : sub.empty()         ? parent.path()
                                        : parent.path() + "\\" + sub;
  if (auto code = injected(parent.root(), p, RegOp::Open, std::nullopt, std::nullopt))
    return fail<RegKey>(*code);
  auto view = view_of(parent);
  if (!view)
    return fail<RegKey>(view.error);
  // The search starts at the parent's node within the parent's view, so parent and subkey show the
  // same state of the hive, and no file is read while the generation stands.
  const Key* node = find_key(view.value->node, sub);
  if (!node)
    return fail<RegKey>(kRegErrNotFound);
  return success(RegKeyAccess::make(
      parent.root(), std::move(p), effective_access(access), RegKeyAccess::hive_path(parent),
      std::move(view.value->loaded.hive), node, view.value->loaded.generation));
}

// Opens the key, adding whatever part of its path is missing. When the whole path exists, write
// stays false and the file is left alone, time stamps included.
RegResult<RegKey> reg_create_key(RegRoot root, std::string_view path, uint32_t access) {
  std::string p = normalized_path(path);
  if (auto code = injected(root, p, RegOp::Create, std::nullopt, std::nullopt))
    return fail<RegKey>(*code);
  Loaded stored;
  auto e = modify(
      reg_hive_path(root), root == RegRoot::LocalMachine,
      [&](Hive& hive, bool& write) -> std::optional<RegError> {
        Key* k = &hive.root;
        for (auto& part : regtext::split_path(p)) {
          Key* next = k->child(regtext::fold(part));
          if (!next) {
            // Adding a child may move its siblings in the vector, but not k, which lives in its
            // own parent's list, so the walk can go on from the new key.
            next = &k->child_or_add(part);
            next->touched = true;
            write = true;
          }
          k = next;
        }
        return std::nullopt;
      },
      &stored);
  if (e)
    return fail<RegKey>(*e);
  return open_in(root, std::move(p), access, std::move(stored));
}

// Children are sorted by folded name, and the index counts in that order. It holds steady while
// the key's view does; a key added by this process can shift it. The range check comes before
// injected faults, so a fault can only hit an index that exists.
RegEnumResult reg_enum_key(const RegKey& key, uint32_t index, size_t name_buffer_units) {
  auto result = [](uint32_t code) {
    RegEnumResult r;
    r.code = code;
    r.text = reg_error_text(code);
    return r;
  };
  if (!(key.access() & kRegEnumerateSubKeys))
    return result(kRegErrAccessDenied);
  auto view = view_of(key);
  if (!view) {
    RegEnumResult r;
    r.code = view.error.code;
    r.text = view.error.text;
    return r;
  }
  const Key* k = view.value->node;
  if (index >= k->children.size())
    return result(kRegErrNoMoreItems);
  if (auto code = injected(key.root(), key.path(), RegOp::Enum, std::nullopt, index))
    return result(*code);
  const auto& name = k->children[index].name;
  // The buffer is counted in UTF-16 units and must also hold a closing NUL: a name of 5 units
  // needs room for 6.
  if (name.size() + 1 > name_buffer_units)
    return result(kRegErrMoreData);
  RegEnumResult r;
  r.name = name.units();
  return r;
}

namespace {

// A value found for a query, with the view that holds it.
struct Found {
  // Keeps the hive alive that value points into, so the Found must outlive each use of the value.
  KeyView view;
  const regtext::Value* value = nullptr;
};

RegResult<Found> find_value(const RegKey& key, std::string_view name) {
  if (!(key.access() & kRegQueryValue))
    return fail<Found>(kRegErrAccessDenied);
  if (auto code = injected(key.root(), key.path(), RegOp::Query, name, std::nullopt))
    return fail<Found>(*code);
  auto view = view_of(key);
  if (!view)
    return fail<Found>(view.error);
  const regtext::Value* v = view.value->node->value(regtext::FoldedText(name).folded());
  if (!v)
    return fail<Found>(kRegErrNotFound);
  return success(Found{std::move(*view.value), v});
}

} // namespace

RegResult<RegValue> reg_query_value(const RegKey& key, std::string_view name) {
  auto found = find_value(key, name);
  if (!found)
    return fail<RegValue>(found.error);
  const regtext::Value& v = *found.value->value;
  return success(RegValue{v.type, v.data()});
}

// Writes through to the file at once. The key's own view is left as it was, but the generation has
// moved, so the next read through this key loads the hive again and finds the new value.
RegStatus reg_set_value(const RegKey& key, std::string_view name, uint32_t type,
                        const std::vector<uint8_t>& data) {
  if (!(key.access() & kRegSetValue))
    return fail<RegOk>(kRegErrAccessDenied);
  if (auto code = injected(key.root(), key.path(), RegOp::Set, name, std::nullopt))
    return fail<RegOk>(*code);
  // view_of is not used on this path, so a key that was never opened has to be caught here.
  if (RegKeyAccess::hive_path(key).empty())
    return fail<RegOk>(kRegErrInvalidParam); // never opened
  auto e =
      modify(RegKeyAccess::hive_path(key), key.root() == RegRoot::LocalMachine,
             [&](Hive& hive, bool& write) -> std::optional<RegError> {
               // The path is looked up in the copy modify() handed over, as the key's own node
               // belongs to a shared hive that must not change. The cast only undoes the const
               // that find_key adds; this copy is writable.
               Key* k = const_cast<Key*>(find_key(hive, key.path()));
               if (!k)
                 return error_of(kRegErrNotFound); // removed by another program since it was opened
               k->set(utf8_to_utf16_lossy(name), type, data);
               k->touched = true;
               write = true;
               return std::nullopt;
             });
  if (e)
    return fail<RegOk>(*e);
  return success(RegOk{});
}

// ---- Data helpers ------------------------------------------------------------

std::vector<uint8_t> reg_sz_data(std::string_view utf8) {
  std::vector<uint8_t> d;
  // Low byte first, then a closing NUL unit: "A" becomes 41 00 00 00.
  for (char16_t u : utf8_to_utf16_lossy(utf8)) {
    d.push_back(static_cast<uint8_t>(u & 0xFF));
    d.push_back(static_cast<uint8_t>(u >> 8));
  }
  d.push_back(0);
  d.push_back(0);
  return d;
}

// Low byte first whatever the machine's order: 0x12345678 gives 78 56 34 12.
std::vector<uint8_t> reg_dword_data(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Each item brings its own NUL and one more ends the list: {"a"} gives 61 00 00 00 00 00, and an
// empty list just 00 00.
std::vector<uint8_t> reg_multi_sz_data(const std::vector<std::string>& items) {
  std::vector<uint8_t> d;
  for (const auto& s : items) {
    auto one = reg_sz_data(s);
    d.insert(d.end(), one.begin(), one.end());
  }
  d.push_back(0);
  d.push_back(0);
  return d;
}

// The value as UTF-8, with the items of a multi-string separated by newlines. None covers a failed
// lookup and a type that is not text alike, so a caller cannot tell them apart.
std::optional<std::string> reg_read_text(const RegKey& key, std::string_view name) {
  auto found = find_value(key, name);
  if (!found)
    return std::nullopt;
  const regtext::Value& v = *found.value->value;
  uint32_t type = v.type;
  if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz)
    return std::nullopt;
  if (auto plain = v.plain_text()) {
    // ASCII units are their own UTF-8.
    std::string text(*plain);
    while (!text.empty() && text.back() == 0)
      text.pop_back();
    if (type == kRegMultiSz)
      std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
  }
  const auto d = v.data();
  std::u16string units;
  units.reserve(d.size() / 2);
  for (size_t i = 0; i + 1 < d.size(); i += 2) // an odd last byte is no unit
    units += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
  // The closing NULs go first, so that only those between items turn into newlines: a, NUL, b,
  // NUL, NUL becomes "a\nb" with no blank lines after it.
  while (!units.empty() && units.back() == 0)
    units.pop_back();
  if (type == kRegMultiSz)
    for (auto& u : units)
      if (u == 0)
        u = u'\n';
  return utf16_to_utf8_lossy(units);
}

RegStatus reg_set_text(const RegKey& key, std::string_view name, std::string_view utf8) {
  return reg_set_value(key, name, kRegSz, reg_sz_data(utf8));
}

void reg_inject_fault(RegFault fault) {
  std::lock_guard<std::mutex> lock(g_faults_mu);
  g_faults.push_back(std::move(fault));
}

void reg_clear_faults() {
  std::lock_guard<std::mutex> lock(g_faults_mu);
  g_faults.clear();
}

// Parsing and writing again brings differently written texts to one form: keys sorted, escapes and
// hex lists laid out the same way, comment lines among the keys gone. Values keep their order.
RegResult<std::string> reg_normalize_hive_text(std::string_view text) {
  auto hive = regtext::parse(std::string(text));
  if (!hive)
    return fail<std::string>(kRegErrBadHive);
  return success(regtext::serialize(*hive, static_cast<uint64_t>(std::time(nullptr))));
}

} // namespace platform
