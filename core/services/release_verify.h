// Release verification: SHA-256 of builds, the compiled-in release-signing
// key, and the Ed25519 signature over a build's version, checksum and size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_ctx_st; // OpenSSL's digest context

namespace brenvo {

// The first two lines of every release message; the release signer uses the same.
inline constexpr std::string_view kReleaseTag = "brenvo-release-1"; // 16 characters
inline constexpr std::string_view kReleaseArtefact = "launcher";    // 8 characters

// 64 lower-case hexadecimal digits.
std::string sha256_digest(std::string_view bytes);

// SHA-256 fed piece by piece, as the bytes pass on their way elsewhere.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; none when the digest failed.
  std::optional<std::string> hex();

private:
  ::evp_md_ctx_st* md_;
  bool ok_;
};

// The SHA-256 of a file, read piece by piece; none when it cannot be read.
std::optional<std::string> file_sha256(const std::string& host_path);

// Whether the file at path has the checksum `expected` (trimmed, ASCII case
// ignored); false when expected is blank or the file cannot be read.
bool file_sha256_matches_at(const std::string& path, std::string_view expected);
// The same for the running executable.
bool file_sha256_matches(std::string_view expected);

using ReleaseKey = std::array<unsigned char, 32>;

inline constexpr const char* kReleaseNoKey =
    "лаунчер собран без ключа подписи: пересоберите с TISKEL_RELEASE_PUBKEY";

// Whether 32 bytes decode as a compressed Edwards point (RFC 8032 5.1.3).
bool ed25519_point_valid(const ReleaseKey& key);
// A Base64 key text (trimmed) that decodes to a valid point; none otherwise.
std::optional<ReleaseKey> release_key_from_text(std::string_view text);
// The build's key (a test build may override it); none when it carries no usable key.
std::optional<ReleaseKey> release_key_load();

// tag, artefact, trimmed version, trimmed lower-cased sha256, decimal size,
// joined by "\n" with none after the last line.
std::string release_message(std::string_view version, std::string_view sha256, uint64_t size);

// Steps 2 on of the check below, with a key at hand.
Status release_signature_verify(const ReleaseKey& key, std::string_view version,
                                std::string_view sha256, uint64_t size, std::string_view sig);

// The signature steps of the update download, with their failure texts.
Status release_signature_check(std::string_view version, std::string_view sha256, uint64_t size,
                               std::string_view sig);

} // namespace brenvo
