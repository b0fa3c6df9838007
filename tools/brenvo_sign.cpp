// Signs a launcher build for the update service: prints the manifest with the
// build's version, SHA-256, size and release signature.
//   brenvo-sign KEY.pem BUILD VERSION
// KEY.pem is an Ed25519 private key (openssl genpkey -algorithm ed25519).
// With --pubkey KEY.pem it prints the key's public half as the Base64 text
// that TISKEL_RELEASE_PUBKEY takes.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "core/services/release_verify.h"

namespace {

EVP_PKEY* read_key(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f)
    return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pubkey") {
    EVP_PKEY* key = read_key(argv[2]);
    unsigned char pub[32];
    size_t len = sizeof pub;
    if (!key || EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != 32) {
      std::fprintf(stderr, "brenvo-sign: %s is no Ed25519 private key\n", argv[2]);
      return 65;
    }
    EVP_PKEY_free(key);
    std::printf("%s\n", brenvo::base64_encode({reinterpret_cast<char*>(pub), len}).c_str());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: brenvo-sign KEY.pem BUILD VERSION | brenvo-sign --pubkey KEY.pem\n");
    return 64;
  }
  EVP_PKEY* key = read_key(argv[1]);
  if (!key) {
    std::fprintf(stderr, "brenvo-sign: %s is no Ed25519 private key\n", argv[1]);
    return 65;
  }
  auto build = brenvo::read_file_text(argv[2]);
  if (!build) {
    std::fprintf(stderr, "brenvo-sign: %s: %s\n", argv[2], build.error().c_str());
    return 66;
  }
  const std::string sha = brenvo::sha256_digest(*build);
  const std::string message = brenvo::release_message(argv[3], sha, build->size());
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok =
      md && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(md, sig, &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  if (!ok || sig_len != 64) {
    std::fprintf(stderr, "brenvo-sign: signing failed\n");
    return 70;
  }
  nlohmann::json manifest = {
      {"available", true},
      {"sha256", sha},
      {"sig", brenvo::base64_encode({reinterpret_cast<char*>(sig), sig_len})},
      {"size", build->size()},
      {"version", argv[3]},
  };
  std::printf("%s\n", manifest.dump().c_str());
  return 0;
}
