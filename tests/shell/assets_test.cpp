/*
 * Checks how the shell answers requests from a packed table of Brotli streams: which file a path
 * leads to, its content type, and the Content-Security-Policy sent with pages. Most tests use a
 * small fixture table and compare it with the source files on disk; one makes the same comparison
 * for the table built into the program. Damaged streams are simulated by pointing hand-made
 * entries at altered copies of the blob, leaving the shared table untouched.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/app/context.h"

namespace brenvo_test {
// Shared by the tests as a const reference; one that needs other entries builds its own table or
// copies this one.
const shell::AssetTable& fixture_assets();
} // namespace brenvo_test

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the form a policy's script-src uses, with the single quotes as part of the value.
std::string sha256_source(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  // The 32 digest bytes become 44 Base64 characters, and EVP_EncodeBlock adds a NUL, so 45 of the
  // 64 bytes are used. Its return value leaves the NUL out, and the resize cuts the string to that
  // length.
  std::string b64(64, '\0');
  b64.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, static_cast<int>(len))));
  return "'sha256-" + b64 + "'";
}

// Matches the name exactly and returns the first hit. A missing header and an empty one look the
// same, which the tests use to check that no policy was sent.
std::string header(const shell::AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name)
      return v;
  return {};
}

const fs::path kFixture = BRENVO_FIXTURE_DIST_DIR;
// Digests of the fixture's files, worked out by hand with openssl dgst.
const std::string kAppJsDigest = "'sha256-AYnqifDYHCEOZJUc1LFGMP9pi/CdZyUKJsxrCQggXeQ='";
// "window.docs = 1;\n": the page has it with CR LF, which a browser reads as LF.
const std::string kDocsInlineDigest = "'sha256-TK0MmpUKmPYONNwpa+D3urOg3Jc7DUF+dByoPob1oOg='";
// Has no script-src of its own, so a page's policy must gain one at the end.
const std::string kCsp = "default-src 'self'; img-src 'self' data:";

TEST(AssetsTest, RequestPathsResolveWithTheFallbacksToThePage) {
  const auto& table = brenvo_test::fixture_assets();
  struct Case {
    std::string path;
    std::string file; // served, relative to the fixture folder
    std::string mime;
  };
  // Backslashes separate like slashes, and empty segments drop out. A name without a file of its
  // own is tried as a page: "/a/b" finds a/b.html and "/docs" finds docs/index.html. Whatever is
  // left, including malformed escapes and "..", gets the start page with status 200, not an error.
  const Case cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"/settings", "index.html", "text/html"},
      {"/Index.html", "index.html", "text/html"}, // byte for byte: case matters
      {"/index.html/", "index.html", "text/html"},
      {"/assets/", "index.html", "text/html"},
      {"/a%2Fb", "a/b.html", "text/html"}, // decoded first, then split
      {"/a/b", "a/b.html", "text/html"},
      {"/docs", "docs/index.html", "text/html"},
      {"/docs/", "docs/index.html", "text/html"},
      {"\\assets\\app.js", "assets/app.js", "text/javascript"},
      {"/assets//app.js", "assets/app.js", "text/javascript"},
      {"/assets/app.js/", "assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "assets/app.js", "text/javascript"},
      {"/assets/font.woff2", "assets/font.woff2", "font/woff2"},
      {"/NOTES", "NOTES", "text/plain"},
      {"%zz", "index.html", "text/html"},
      {"/assets/app.js%", "index.html", "text/html"},
      {"/%E0%A4", "index.html", "text/html"},    // cut-off UTF-8
      {"/%C0%AF", "index.html", "text/html"},    // overlong "/"
      {"/%ED%A0%80", "index.html", "text/html"}, // a surrogate
      {"/%00", "index.html", "text/html"},
      {"/assets/../index.html", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = shell::resolve_asset(table, kCsp, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, read_file(kFixture / c.file)) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    // The policy goes with pages only.
    EXPECT_EQ(header(r, "Content-Security-Policy").empty(), c.mime != "text/html") << c.path;
  }
}

TEST(AssetsTest, PagesCarryThePolicyWithDigestsAndNonce) {
  const auto& table = brenvo_test::fixture_assets();
  // Without a nonce argument no nonce source appears. The order is fixed: 'self', the digests of
  // the script files, the page's inline digests, then the nonce.
  EXPECT_EQ(header(shell::resolve_asset(table, kCsp, "/"), "Content-Security-Policy"),
            kCsp + "; script-src 'self' " + kAppJsDigest);
  // The page's own inline script, not the one in a comment, and the shell's nonce.
  EXPECT_EQ(header(shell::resolve_asset(table, kCsp, "/docs", "n0nce"), "Content-Security-Policy"),
            kCsp + "; script-src 'self' " + kAppJsDigest + " " + kDocsInlineDigest +
                " 'nonce-n0nce'");
  ASSERT_EQ(table.script_digests.size(), 1u);
  EXPECT_EQ(table.script_digests[0], sha256_source(read_file(kFixture / "assets/app.js")));

  struct Case {
    std::string csp;
    std::string policy;
  };
  // The additions go inside an existing script-src, before its semicolon. Otherwise a new
  // directive is appended, with no leading separator for an empty policy and no doubled one after
  // a trailing semicolon.
  const Case cases[] = {
      // An existing script-src is extended in place.
      {"default-src 'self'; script-src 'self' https://x; font-src data:",
       "default-src 'self'; script-src 'self' https://x " + kAppJsDigest +
           " 'nonce-n'; font-src data:"},
      {"", "script-src 'self' " + kAppJsDigest + " 'nonce-n'"},
      {"default-src 'self';",
       "default-src 'self'; script-src 'self' " + kAppJsDigest + " 'nonce-n'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::page_policy(table, c.csp, "/index.html", "n"), c.policy) << c.csp;
}

TEST(AssetsTest, PackerSplitsInlineScriptsAndKeepsEveryStreamIn22BitWindow) {
  const auto& table = brenvo_test::fixture_assets();
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kFixture))
    if (e.is_regular_file())
      on_disk.insert("/" + fs::relative(e.path(), kFixture).generic_string());
  std::set<std::string> in_table;
  // The low four bits 0x0B are 1011 in binary: the lowest bit is 1 and the next three are 101,
  // which is 5, so the window is 17 + 5 = 22 bits.
  for (const auto& e : table.entries) {
    in_table.insert(std::string(e.path));
    // Fatal, because the check below reads the stream's first byte.
    ASSERT_GT(e.size, 0u);
    // RFC 7932 9.1: first bit set, then WBITS - 17 = 5 in three bits.
    EXPECT_EQ(table.blob[e.offset] & 0x0F, 0x0B) << e.path;
  }
  EXPECT_EQ(in_table, on_disk);
  // A page without inline scripts is still listed, with an empty set of digests, as the start page
  // shows.
  ASSERT_EQ(table.pages.size(), 3u);
  std::map<std::string, std::vector<std::string>> pages;
  for (const auto& p : table.pages)
    pages[std::string(p.page)].assign(p.digests.begin(), p.digests.end());
  EXPECT_EQ(pages["/index.html"], std::vector<std::string>{});
  EXPECT_EQ(pages["/docs/index.html"], std::vector<std::string>{kDocsInlineDigest});
}

TEST(AssetsTest, CorruptStreamsAnswerAnErrorNotTruncatedBytes) {
  const auto& good = brenvo_test::fixture_assets();
  const shell::AssetEntry* page = shell::find_asset(good, "/index.html");
  const shell::AssetEntry* notes = shell::find_asset(good, "/NOTES");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(notes, nullptr);
  // A copy of the blob, so that one byte can be changed without touching the table other tests
  // read.
  std::string blob(reinterpret_cast<const char*>(good.blob), good.blob_size);
  std::string flipped = blob;
  flipped[page->offset + page->size / 2] ^= 0x55;
  const std::string garbage(64, '\xff');

  struct Case {
    const char* what;
    const std::string* blob;
    shell::AssetEntry entry;
  };
  // Each entry bears the start page's path, so a request for "/" reaches it whatever stream it
  // points to. The one outside the blob starts 2 bytes before the end and claims 10, so it would
  // read 8 bytes too far.
  const Case cases[] = {
      {"cut short", &blob, {"/index.html", page->offset, page->size - 3, page->decoded_size}},
      {"flipped byte", &flipped, *page},
      {"not brotli", &garbage, {"/index.html", 0, garbage.size(), 100}},
      {"outside the blob", &blob, {"/index.html", blob.size() - 2, 10, 100}},
      // The stored size says more bytes than the stream holds.
      {"trailing bytes",
       &blob,
       {"/index.html", notes->offset, notes->size + 1, notes->decoded_size}},
  };
  for (const auto& c : cases) {
    shell::AssetTable table;
    // The span only points at the row's entry, which lives as long as the case array.
    table.entries = std::span<const shell::AssetEntry>(&c.entry, 1);
    table.blob = reinterpret_cast<const unsigned char*>(c.blob->data());
    table.blob_size = c.blob->size();
    auto r = shell::resolve_asset(table, kCsp, "/");
    EXPECT_EQ(r.status, 500) << c.what;
    EXPECT_NE(r.body.find("/index.html"), std::string::npos) << c.what << ": " << r.body;
    // An error answer carries no policy or other header, though the path asked for is an HTML
    // page.
    EXPECT_TRUE(r.headers.empty()) << c.what;
  }
  // Even a wrong size on record still decodes the whole stream.
  shell::AssetEntry small = *page;
  // The recorded size is only a hint for decoding: with 1 on record the body must still be the
  // complete page.
  small.decoded_size = 1;
  shell::AssetTable table = good;
  table.entries = std::span<const shell::AssetEntry>(&small, 1);
  EXPECT_EQ(shell::resolve_asset(table, kCsp, "/").body, read_file(kFixture / "index.html"));
}

TEST(AssetsTest, ContentTypesByExtensionElseByContent) {
  struct Case {
    const char* path;
    std::string content;
    const char* mime;
  };
  // Rows with an extension have empty content, so their type can only come from the path, and
  // ".CSS" shows that case is ignored. Only the last segment counts: the dot in "/a.b/blob"
  // belongs to a folder, so the bytes decide, and those that aren't text give the generic binary
  // type.
  const Case cases[] = {
      {"/x.CSS", "", "text/css"},
      {"/a.b/c.svg", "", "image/svg+xml"},
      {"/f.woff", "", "font/woff"},
      {"/favicon.ico", "", "image/x-icon"},
      {"/p.png", "", "image/png"},
      {"/LICENSE", "MIT\n", "text/plain"},
      {"/blob", std::string("\x01\x02", 2), "application/octet-stream"},
      {"/a.b/blob", "\xff\xfe", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::asset_mime(c.path, c.content), c.mime) << c.path;
}

// The program's own table: every file of the built interface, byte for byte.
TEST(AssetsTest, EmbeddedTableHoldsTheBuiltInterface) {
  const fs::path dist = BRENVO_DIST_DIR;
  const auto& table = shell::embedded_assets();
  std::set<std::string> expected_digests;
  // Each file on disk is looked up in the table, and the equal count at the end rules out entries
  // with no file behind them.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file())
      continue;
    ++files;
    const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    const std::string bytes = read_file(e.path());
    const shell::AssetEntry* entry = shell::find_asset(table, key);
    ASSERT_NE(entry, nullptr) << key;
    auto decoded = shell::decode_asset(table, *entry);
    ASSERT_TRUE(decoded) << decoded.error();
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(*decoded == bytes) << key;
    // The length check comes first because size() - 3 would wrap around for a shorter key.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0)
      expected_digests.insert(sha256_source(bytes));
  }
  EXPECT_EQ(table.entries.size(), files);
  EXPECT_GE(expected_digests.size(), 2u); // the entry script and its chunk
  // Compared as sets, so the order of the digests doesn't matter here; the policy below follows
  // the table's own order.
  EXPECT_EQ(std::set<std::string>(table.script_digests.begin(), table.script_digests.end()),
            expected_digests);

  // The page under the program's own policy.
  auto r = shell::resolve_asset(table, brenvo::app_csp(), "/");
  // No nonce is passed, and the exact comparison also requires that the start page adds no inline
  // digest of its own.
  std::string policy = brenvo::app_csp() + "; script-src 'self'";
  for (auto d : table.script_digests)
    policy += " " + std::string(d);
  EXPECT_EQ(header(r, "Content-Security-Policy"), policy);
  EXPECT_NE(r.body.find("<title>Brenvo - Лаунчер</title>"), std::string::npos);
}

} // namespace
