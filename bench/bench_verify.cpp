// The update's check of a build file: its SHA-256 (streamed, as the check of
// the running executable reads it) and size against the manifest, and the
// release signature.
// Usage: bench_verify BUILD MANIFEST.json PUBKEY (exit 0 when the build passes).
#include <sys/stat.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/files.h"
#include "core/services/release_verify.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_verify BUILD MANIFEST.json PUBKEY\n");
    return 64;
  }
  auto digest = brenvo::file_sha256(argv[1]);
  struct stat st;
  auto text = brenvo::read_file_text(argv[2]);
  auto key = brenvo::release_key_from_text(argv[3]);
  if (!digest || ::stat(argv[1], &st) != 0 || !text || !key)
    return 66;
  auto m = nlohmann::json::parse(*text, nullptr, false);
  if (!m.is_object())
    return 65;
  const std::string sha = m.value("sha256", "");
  const uint64_t size = m.value("size", uint64_t{0});
  if (*digest != sha || static_cast<uint64_t>(st.st_size) != size)
    return 1;
  return brenvo::release_signature_verify(*key, m.value("version", ""), sha, size,
                                          m.value("sig", ""))
             ? 0
             : 2;
}
