// The embedded page assets and the answer the shell gives for one request
// path, shared by every backend so that all of them serve the same bytes
// under the same policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace shell {

// One file of the built page folder, stored as one brotli stream.
struct AssetEntry {
  std::string_view path;  // "/" + path relative to the folder, "/" separated
  std::size_t offset = 0; // into the table's blob
  std::size_t size = 0;   // stored bytes
  std::size_t decoded_size = 0;
};

// The hash sources of one page's inline scripts.
struct PageScriptDigests {
  std::string_view page;
  std::span<const std::string_view> digests;
};

// Generated at build time from dist/ by tools/pack_assets; read-only.
struct AssetTable {
  std::span<const AssetEntry> entries; // sorted by path, byte order
  const unsigned char* blob = nullptr;
  std::size_t blob_size = 0;
  std::span<const std::string_view> script_digests; // "'sha256-<b64>'" of every .js
  std::span<const PageScriptDigests> pages;         // sorted by page
};

struct AssetResponse {
  int status = 200;
  std::string body; // decoded bytes
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers; // the policy header on HTML only
};

// Resolves a request path ("/", "/assets/index-x.js", "/settings") against
// the table with the fallbacks to the page; HTML answers carry the policy with
// a script-src of 'self', the script digests and, when given, the shell's own
// nonce. A stream that does not decode answers 500 with a text body.
AssetResponse resolve_asset(const AssetTable& table, const std::string& csp, std::string_view path,
                            std::string_view nonce = {});

// The table compiled into this program.
const AssetTable& embedded_assets();

// ---- Pieces of resolve_asset, for the backends and the tests ----------------

// The lookup key of a request path: one trailing "/" dropped, percent-decoded,
// "\" as a separator, empty components dropped, "/" in front; "" -> "/index.html".
// An undecodable escape or a result that is not UTF-8 gives "" (no asset has it).
std::string asset_key(std::string_view path);
// Exact, byte-for-byte lookup; nullptr when absent.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);
// Decodes the entry's stream in full; an error for a corrupt or truncated one.
brenvo::Result<std::string> decode_asset(const AssetTable& table, const AssetEntry& entry);
// The media type from the path's extension, else from the content.
std::string asset_mime(std::string_view path, std::string_view content);
// csp with script-src extended (or created after 'self') by the script
// digests, the page's inline-script digests and 'nonce-<nonce>' when given.
std::string page_policy(const AssetTable& table, std::string_view csp, std::string_view page,
                        std::string_view nonce = {});

} // namespace shell
