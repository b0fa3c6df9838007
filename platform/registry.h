// The registry, kept as the text hive files of a Wine prefix under the system
// root: "user.reg" is HKEY_CURRENT_USER, "system.reg" HKEY_LOCAL_MACHINE.
// Calls are shaped after the Win32 ones the core was written against: open,
// create, enumerate sub-keys by index, query and set typed values. Key paths
// and value names are case-insensitive; "WOW6432Node" paths are plain key
// paths (there is one view, so the 32/64-bit view flags are accepted and
// ignored). Writes replace the hive file atomically under one lock per file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };

// Access rights (the Win32 values, so callers can pass the same masks).
constexpr uint32_t kRegQueryValue = 0x0001;
constexpr uint32_t kRegSetValue = 0x0002;
constexpr uint32_t kRegCreateSubKey = 0x0004;
constexpr uint32_t kRegEnumerateSubKeys = 0x0008;
constexpr uint32_t kRegRead = 0x20019;
constexpr uint32_t kRegWrite = 0x20006;
constexpr uint32_t kRegAllAccess = 0xF003F;
constexpr uint32_t kRegWow64_64Key = 0x0100; // accepted, ignored
constexpr uint32_t kRegWow64_32Key = 0x0200; // accepted, ignored

// Value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Status codes in the Win32 numbering.
constexpr uint32_t kRegErrNotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr uint32_t kRegErrAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr uint32_t kRegErrInvalidParam = 87; // ERROR_INVALID_PARAMETER
constexpr uint32_t kRegErrMoreData = 234;    // ERROR_MORE_DATA
constexpr uint32_t kRegErrNoMoreItems = 259; // ERROR_NO_MORE_ITEMS
constexpr uint32_t kRegErrBadHive = 1009;    // ERROR_BADDB: the hive file does not parse
constexpr uint32_t kRegErrIoFailed = 1016;   // ERROR_REGISTRY_IO_FAILED: the hive file
                                             // could not be read or written

// A failed call: the code and the text callers append to their own prefix,
// formatted like the platform's other system errors ("<message> (os error N)").
// For kRegErrIoFailed the text is the file system's own message and errno.
struct RegError {
  uint32_t code = 0;
  std::string text;
};

// The text of a registry code: "Access is denied. (os error 5)".
std::string reg_error_text(uint32_t code);

// The hive file that stands for root: <system root>/user.reg or /system.reg.
std::string reg_hive_path(RegRoot root);

namespace regtext {
struct Hive;
struct Key;
} // namespace regtext

// An open key. It reads the hive as it was when the key was opened, plus
// every later write of this process; a change another program makes is seen
// by keys opened after it. Writes always go to the file as it is now. Keys
// are cheap values and hold no lock.
class RegKey {
public:
  RegKey() = default;
  RegRoot root() const { return root_; }
  // The path as the caller named it, '\'-separated, without leading or trailing '\'.
  const std::string& path() const { return path_; }
  uint32_t access() const { return access_; }

private:
  friend struct RegKeyAccess;
  RegRoot root_ = RegRoot::CurrentUser;
  std::string path_;
  uint32_t access_ = 0;
  std::string hive_path_;
  std::shared_ptr<const regtext::Hive> view_;
  const regtext::Key* node_ = nullptr; // inside view_
  uint64_t generation_ = 0;
};

template <class T> struct RegResult {
  std::optional<T> value;
  RegError error;
  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }
};

// RegOpenKeyExW: an existing key (path "" is the root itself).
RegResult<RegKey> reg_open_key(RegRoot root, std::string_view path, uint32_t access);
// RegOpenKeyExW with a parent key: sub-key `name` (a '\'-separated path) of
// parent, read from the parent's view of the hive.
RegResult<RegKey> reg_open_subkey(const RegKey& parent, std::string_view name, uint32_t access);
// RegCreateKeyExW: opens the key, creating it and its missing parents.
RegResult<RegKey> reg_create_key(RegRoot root, std::string_view path, uint32_t access);

// RegEnumKeyExW: the name of sub-key `index` in a stable order (sorted without
// regard to case). kRegErrNoMoreItems past the end; kRegErrMoreData when the
// name with its terminating NUL does not fit in name_buffer_units UTF-16 units.
// The name is UTF-16 as stored, so a caller can tell an invalid name.
struct RegEnumResult {
  uint32_t code = 0; // 0 = a name follows
  std::u16string name;
  std::string text; // the error text when code != 0
};
RegEnumResult reg_enum_key(const RegKey& key, uint32_t index, size_t name_buffer_units = 2048);

// RegQueryValueExW: the type and raw data of a value ("" = the default value).
struct RegValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};
RegResult<RegValue> reg_query_value(const RegKey& key, std::string_view name);

// RegSetValueExW: stores the raw data under name with type.
struct RegOk {};
using RegStatus = RegResult<RegOk>;
RegStatus reg_set_value(const RegKey& key, std::string_view name, uint32_t type,
                        const std::vector<uint8_t>& data);

// ---- Data helpers ---------------------------------------------------------

// UTF-16LE with its terminating NUL (an empty text is two zero bytes); invalid
// UTF-8 becomes U+FFFD.
std::vector<uint8_t> reg_sz_data(std::string_view utf8);
std::vector<uint8_t> reg_dword_data(uint32_t v);
// Strings of a REG_MULTI_SZ: each NUL-terminated, then one more NUL.
std::vector<uint8_t> reg_multi_sz_data(const std::vector<std::string>& items);

// A value read as text: REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ
// (its strings joined by LF), decoded from UTF-16 with invalid units as
// U+FFFD and trailing NULs dropped. None for a missing value, any other
// type or a failed read.
std::optional<std::string> reg_read_text(const RegKey& key, std::string_view name);

// Convenience for REG_SZ writes.
RegStatus reg_set_text(const RegKey& key, std::string_view name, std::string_view utf8);

// UTF-16 -> UTF-8: lossy (U+FFFD) or strict (none on a lone surrogate).
std::string utf16_to_utf8_lossy(std::u16string_view s);
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view s);
std::u16string utf8_to_utf16_lossy(std::string_view s);

// ---- Fault injection for tests ---------------------------------------------

enum class RegOp { Open, Create, Enum, Query, Set };

// Makes matching calls fail with code. key is compared without regard to case;
// value_name applies to Query and Set (none = every value), index to Enum
// (none = every index). Open and Create match the key being opened.
struct RegFault {
  RegRoot root = RegRoot::CurrentUser;
  std::string key;
  RegOp op = RegOp::Open;
  std::optional<std::string> value_name;
  std::optional<uint32_t> index;
  uint32_t code = kRegErrAccessDenied;
};
void reg_inject_fault(RegFault fault);
void reg_clear_faults();

// ---- Hive text (exposed for tests and tools) ---------------------------------

// Parses a hive file's text and writes it back in the same format: keys in
// sorted order, values in stored order, header and '#' lines kept. Fails with
// kRegErrBadHive on text that is not a hive.
RegResult<std::string> reg_normalize_hive_text(std::string_view text);

} // namespace platform
