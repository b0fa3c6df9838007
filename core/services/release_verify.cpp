/*
 * Hashes builds with SHA-256 and checks Ed25519 signatures over a build's version, checksum and
 * size. A public key arrives as Base64 text and is handed out only if it is 32 bytes long and
 * decodes to a curve point. A signature check rebuilds the signed text from its three values, then
 * passes it to OpenSSL with the key and the decoded signature. File checks stream through the
 * incremental hasher and compare hexadecimal text in lower case.
 */
#include "core/services/release_verify.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn bn() { return Bn(BN_new()); }

} // namespace

std::string sha256_digest(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_lower({reinterpret_cast<const char*>(digest), len});
}

// ok_ is sticky: after one failed step, update() does nothing more and hex() gives none, so
// callers need to check only the final result.
Sha256::Sha256() : md_(EVP_MD_CTX_new()) {
  ok_ = md_ && EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(md_); }

void Sha256::update(std::string_view bytes) {
  ok_ = ok_ && EVP_DigestUpdate(md_, bytes.data(), bytes.size()) == 1;
}

// Finalises the context, so call it once, after the last update(); OpenSSL allows no further
// updates on a finalised digest.
std::optional<std::string> Sha256::hex() {
  unsigned char digest[32];
  unsigned int len = 0;
  ok_ = ok_ && EVP_DigestFinal_ex(md_, digest, &len) == 1 && len == 32;
  if (!ok_)
    return std::nullopt;
  return hex_lower({reinterpret_cast<const char*>(digest), len});
}

std::optional<std::string> file_sha256(const std::string& host_path) {
  auto file = platform::open_for_reading(host_path);
  if (!file)
    return std::nullopt;
  Sha256 sum;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // None is a read error and 0 is the end of the file; an error drops the partial sum, which
    // would describe only a part of the file.
    auto n = file->read(buf.data(), buf.size());
    if (!n)
      return std::nullopt;
    if (*n == 0)
      break;
    sum.update({buf.data(), *n});
  }
  return sum.hex();
}

bool file_sha256_matches_at(const std::string& path, std::string_view expected) {
  std::string want = ascii_lower(trim_ws(expected));
  if (want.empty())
    return false;
  // Streamed rather than read whole: the same answer without holding the
  // executable in memory on every check.
  auto digest = file_sha256(platform::host_path(path));
  return digest && *digest == want;
}

bool file_sha256_matches(std::string_view expected) {
  if (trim_ws(expected).empty())
    return false;
  auto exe = platform::current_exe();
  return exe && file_sha256_matches_at(*exe, expected);
}

bool ed25519_point_valid(const ReleaseKey& key) {
  // y is the little-endian value without the top bit, which holds x's sign.
  unsigned char be[32];
  // BN_bin2bn reads big-endian, so the bytes are reversed: key[31] becomes be[0], and its top bit
  // is the sign of x.
  for (int i = 0; i < 32; ++i)
    be[i] = key[31 - i];
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), d = bn(), t = bn(), w = bn(), e = bn();
  if (!ctx || !p || !y || !y2 || !u || !v || !d || !t || !w || !e)
    return false;
  // p = 2^255 - 19
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_bin2bn(be, 32, y.get());
  // Without the sign bit y can still reach 2^255 - 1, so the 19 values from p up would be second
  // encodings of 0 to 18.
  if (BN_cmp(y.get(), p.get()) >= 0)
    return false; // not canonical
  // d = -121665 / 121666 mod p
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()))
    return false;
  BN_set_word(t.get(), 121665);
  // p - 121665 stands for -121665 mod p, which keeps the operand non-negative.
  BN_sub(t.get(), p.get(), t.get());
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  // x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_copy(u.get(), y2.get());
  BN_set_word(t.get(), 1);
  BN_mod_sub(u.get(), u.get(), t.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get());
  // v is never 0: -1/d is not a square.
  if (!BN_mod_inverse(w.get(), v.get(), p.get(), ctx.get()))
    return false;
  BN_mod_mul(w.get(), w.get(), u.get(), p.get(), ctx.get());
  // w is 0 only when y^2 = 1, that is for y = 1 or y = p - 1.
  if (BN_is_zero(w.get()))
    return !x_sign; // x = 0 has no negative
  // Euler's criterion: w^((p-1)/2) == 1 for a square.
  BN_copy(e.get(), p.get());
  // p is odd, so p - 1 is even and the shift by one bit halves it exactly.
  BN_sub_word(e.get(), 1);
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

std::optional<ReleaseKey> release_key_from_text(std::string_view text) {
  auto raw = base64_decode(trim_ws(text));
  if (!raw || raw->size() != 32)
    return std::nullopt;
  ReleaseKey key;
  for (size_t i = 0; i < 32; ++i)
    key[i] = static_cast<unsigned char>((*raw)[i]);
  if (!ed25519_point_valid(key))
    return std::nullopt;
  return key;
}

// These bytes are what gets signed, so any change here invalidates existing signatures. Version "
// 1.2 " and size 5 give the lines brenvo-release-1, launcher, 1.2, the checksum and 5.
std::string release_message(std::string_view version, std::string_view sha256, uint64_t size) {
  std::string m;
  m += kReleaseTag;
  m += '\n';
  m += kReleaseArtefact;
  m += '\n';
  m += trim_ws(version);
  m += '\n';
  m += ascii_lower(trim_ws(sha256));
  m += '\n';
  m += std::to_string(size);
  return m;
}

Status release_signature_verify(const ReleaseKey& key, std::string_view version,
                                std::string_view sha256, uint64_t size, std::string_view sig) {
  std::string_view sig_text = trim_ws(sig);
  if (sig_text.empty())
    return err("сборка не подписана");
  auto raw = base64_decode(sig_text);
  // An Ed25519 signature is exactly 64 bytes.
  if (!raw || raw->size() != 64)
    return err("битая подпись");
  const std::string message = release_message(version, sha256, size);

  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey)
    return err(kReleaseNoKey);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes in one
  // call. Only a return of 1 is success, since OpenSSL reports errors with other values; the frees
  // below run on either outcome.
  bool ok =
      md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  if (!ok)
    return err("подпись сборки неверна");
  return {};
}

} // namespace brenvo
