/*
 * Creates an Ed25519 key pair through OpenSSL's EVP interface and signs with it until the
 * destructor frees it. manifest() hashes the build and signs a message made from the version, that
 * digest and the size, so the signature covers the same values the JSON carries. The key is never
 * stored, so signatures from one instance do not verify under another's pubkey().
 */
#include "fakes/release_signer.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/text.h"
#include "core/services/release_verify.h"

namespace fake {

ReleaseSigner::ReleaseSigner() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
  unsigned char pub[32];
  size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &len);
  pubkey_ = brenvo::base64_encode({reinterpret_cast<char*>(pub), len});
}

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string ReleaseSigner::sign(const std::string& message) const {
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, hence the null type, and OpenSSL signs it only in one shot
  // over the whole message.
  bool ok = md &&
            EVP_DigestSignInit(md, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
            EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!ok)
    throw std::runtime_error("Ed25519 signing failed");
  return brenvo::base64_encode({reinterpret_cast<char*>(sig), len});
}

nlohmann::json ReleaseSigner::manifest(const std::string& version, const std::string& build) const {
  const std::string sha = brenvo::sha256_digest(build);
  return {{"available", true},
          {"sha256", sha},
          {"sig", sign(brenvo::release_message(version, sha, build.size()))},
          {"size", build.size()},
          {"version", version}};
}

} // namespace fake
