/*
 * Checks how a release is proven: SHA-256 sums of texts and files, the public key read from text,
 * the exact message that is signed, and the verdict on a signature. The signature tests join these
 * steps: a fake signer supplies the key, release_message gives it the text to sign, and
 * release_signature_check must rebuild that text from the same version, sum and size. The key in
 * force is shared by the whole process, through the test endpoints, so the fixture sets it before
 * each test and clears it afterwards.
 */
#include "core/services/release_verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "core/app/endpoints.h"
#include "fakes/release_signer.h"
#include "fakes/temp_folders.h"

namespace {

TEST(Sha256Digest, KnownVectors) {
  EXPECT_EQ(brenvo::sha256_digest(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(brenvo::sha256_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// If the program could not be read this gives an empty string, whose digest does not match the
// running file, so the test using it fails.
std::string read_self() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(FileSha256Matches, Table) {
  const fake::TempFolders tmp;
  const std::string file = tmp.root + "/build.exe";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before it is hashed.
  std::ofstream(file, std::ios::binary) << "a build";
  const std::string digest = brenvo::sha256_digest("a build");
  // White space around the sum and the case of its letters do not matter. The rest must be the
  // whole digest, so 63 or 65 digits fail and a blank text matches nothing.
  const struct {
    std::string expected;
    bool matches;
  } cases[] = {
      {digest, true},
      {upper(digest), true},
      {" \n" + digest + "\xC2\xA0\r\n", true}, // NBSP is white space too
      {digest.substr(1), false},
      {digest + "0", false},
      {"   ", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::file_sha256_matches_at(file, c.expected), c.matches) << c.expected;
  EXPECT_FALSE(brenvo::file_sha256_matches_at(tmp.root + "/missing", digest));
}

TEST(FileSha256Matches, RunningExecutable) {
  const std::string digest = brenvo::sha256_digest(read_self());
  EXPECT_TRUE(brenvo::file_sha256_matches("\t" + upper(digest) + " "));
  EXPECT_FALSE(brenvo::file_sha256_matches(" "));
}

struct KeyCase {
  const char* label;
  std::string text;
  bool usable;
};

TEST(ReleaseKey, LoadTable) {
  // The text is padded base64 of 32 bytes holding y, lowest byte first, with the sign of x in the
  // top bit of the last one. y = p + 1 would equal 1 once reduced, but only the reduced form is
  // taken.
  const KeyCase cases[] = {
      {"RFC 8032 test key", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", true},
      {"with white space around", " \t11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\xE3\x80\x80",
       true},
      {"y = 3 is a point", "AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", true},
      {"y = 2 is no point", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
      {"y = 1 with x = 0 marked negative", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=", false},
      {"y = p + 1 is not canonical", "7v///////////////////////////////////////38=", false},
      {"31 bytes", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ==", false},
      {"33 bytes", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURoA", false},
      {"padding missing", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo", false},
      {"empty", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::release_key_from_text(c.text).has_value(), c.usable) << c.label;
}

TEST(ReleaseMessage, Lines) {
  const std::string sha(64, 'a');
  // Version and sum are trimmed and the sum is lower-cased before they are joined. An empty
  // version keeps its line, and nothing follows the size.
  EXPECT_EQ(brenvo::release_message(" 1.3.0\n", "  " + std::string(64, 'A') + " ", 1234),
            "brenvo-release-1\nlauncher\n1.3.0\n" + sha + "\n1234");
  EXPECT_EQ(brenvo::release_message("", sha, 0), "brenvo-release-1\nlauncher\n\n" + sha + "\n0");
  // A terminating zero counted by mistake would make these sizes 17 and 9.
  EXPECT_EQ(brenvo::kReleaseTag.size(), 16u);
  EXPECT_EQ(brenvo::kReleaseArtefact.size(), 8u);
}

class SignatureCheck : public testing::Test {
protected:
  void SetUp() override { use_key(signer_.pubkey()); }
  void TearDown() override { brenvo::set_test_endpoints(std::nullopt); }
  void use_key(const std::string& key) {
    brenvo::set_test_endpoints(nlohmann::json({{"releasePubkey", key}}).dump());
  }
  fake::ReleaseSigner signer_;
  const std::string sha_ = std::string(64, 'b');
};

TEST_F(SignatureCheck, AcceptsTheSignedMessage) {
  std::string sig = signer_.sign(brenvo::release_message("1.3.0", sha_, 77));
  EXPECT_TRUE(brenvo::release_signature_check("1.3.0", sha_, 77, sig));
  // The checked message trims the version and the sum, and the signature text.
  EXPECT_TRUE(brenvo::release_signature_check(" 1.3.0 ", " " + sha_ + "\n", 77, " " + sig + "\n"));
}

TEST_F(SignatureCheck, FailureTexts) {
  const std::string good = signer_.sign(brenvo::release_message("1.3.0", sha_, 77));
  std::string flipped = *brenvo::base64_decode(good);
  // Changes one bit and keeps the length at 64 bytes, so the signature still decodes and fails
  // only in the verification.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x20);
  // 64 bytes make 88 characters ending in "==", and those two are cut off here.
  const std::string no_pad = good.substr(0, good.size() - 2);
  const std::string b63 = brenvo::base64_encode(std::string(63, 'x'));
  const std::string b65 = brenvo::base64_encode(std::string(65, 'x'));
  struct Case {
    const char* label;
    std::string version;
    uint64_t size;
    std::string sig;
    std::string text;
  } cases[] = {
      {"no sig", "1.3.0", 77, "", "сборка не подписана"},
      {"blank sig", "1.3.0", 77, " \t ", "сборка не подписана"},
      {"padding missing", "1.3.0", 77, no_pad, "битая подпись"},
      {"63 bytes", "1.3.0", 77, b63, "битая подпись"},
      {"65 bytes", "1.3.0", 77, b65, "битая подпись"},
      {"flipped signature byte", "1.3.0", 77, brenvo::base64_encode(flipped),
       "подпись сборки неверна"},
      {"other version", "1.3.1", 77, good, "подпись сборки неверна"},
      {"other size", "1.3.0", 78, good, "подпись сборки неверна"},
  };
  for (const auto& c : cases) {
    auto r = brenvo::release_signature_check(c.version, sha_, c.size, c.sig);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.text) << c.label;
  }
}

TEST_F(SignatureCheck, OtherKeyOrNoKey) {
  const std::string sig = signer_.sign(brenvo::release_message("1.3.0", sha_, 77));
  fake::ReleaseSigner other;
  use_key(other.pubkey());
  auto r = brenvo::release_signature_check("1.3.0", sha_, 77, sig);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "подпись сборки неверна");
  // No usable key comes first, even before a missing signature.
  for (const char* key : {"", "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
    use_key(key);
    EXPECT_FALSE(brenvo::release_key_load()) << key;
    auto none = brenvo::release_signature_check("1.3.0", sha_, 77, "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              "лаунчер собран без ключа подписи: пересоберите с TISKEL_RELEASE_PUBKEY");
  }
}

} // namespace
