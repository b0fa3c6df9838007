// A fresh Ed25519 release key for one test: its public half as the Base64
// key text and signatures over release messages.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace fake {

class ReleaseSigner {
public:
  ReleaseSigner();
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  const std::string& pubkey() const { return pubkey_; }
  // Base64 Ed25519 signature of the bytes.
  std::string sign(const std::string& message) const;
  // {"available":true, "sha256", "sig", "size", "version"} for the build.
  nlohmann::json manifest(const std::string& version, const std::string& build) const;

private:
  void* key_ = nullptr; // EVP_PKEY
  std::string pubkey_;
};

} // namespace fake
