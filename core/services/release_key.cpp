// The build's own key and the check against it, apart from the verification
// itself: a program that only verifies (the bench's) then links no endpoint
// code, nor the URL library and its thirty dependencies loaded at its start.
#include "core/app/endpoints.h"
#include "core/services/release_verify.h"

namespace brenvo {

std::optional<ReleaseKey> release_key_load() {
  return release_key_from_text(endpoint_release_pubkey());
}

Status release_signature_check(std::string_view version, std::string_view sha256, uint64_t size,
                               std::string_view sig) {
  auto key = release_key_load();
  if (!key)
    return err(kReleaseNoKey);
  return release_signature_verify(*key, version, sha256, size, sig);
}

} // namespace brenvo
