// The asset service shared by the backends: request path -> key, exact
// lookup, a fresh decode per request, content type and the page policy.
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace shell {

namespace {

struct Mime {
  std::string_view ext;
  std::string_view type;
};

// Extensions keep their leading dot because asset_mime cuts the name at the dot and compares from
// there. The comparison ignores ASCII case, so one lower-case row also covers ".PNG".
constexpr Mime kMimes[] = {
    {".html", "text/html"},       {".htm", "text/html"},
    {".js", "text/javascript"},   {".mjs", "text/javascript"},
    {".css", "text/css"},         {".json", "application/json"},
    {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},    {".png", "image/png"},
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},        {".webp", "image/webp"},
    {".avif", "image/avif"},      {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},     {".woff", "font/woff"},
    {".ttf", "font/ttf"},         {".otf", "font/otf"},
    {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},        {".mp4", "video/mp4"},
    {".webm", "video/webm"},      {".wasm", "application/wasm"},
    {".txt", "text/plain"},       {".xml", "application/xml"},
};

AssetResponse error_response(int status, std::string text) {
  AssetResponse r;
  r.status = status;
  r.body = std::move(text);
  r.mime = "text/plain";
  return r;
}

} // namespace

// Drops one trailing '/', percent-decodes the whole path, then rebuilds it from its non-empty
// segments: "/a%5Cb//c/" decodes to "/a\b//c" and gives "/a/b/c". An empty result means the path
// did not decode to valid UTF-8, while a path without segments, such as "/", gives "/index.html".
// Segments "." and ".." are kept as ordinary text.
std::string asset_key(std::string_view path) {
  if (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  auto decoded_path = brenvo::percent_decode(path);
  if (!decoded_path || !brenvo::valid_utf8(*decoded_path))
    return {};
  const std::string& decoded = *decoded_path;
  std::string key;
  size_t i = 0;
  // At i == size the search finds nothing and end == i, so a text ending in a separator adds no
  // empty segment; i then passes the size and the loop ends.
  while (i <= decoded.size()) {
    size_t end = decoded.find_first_of("/\\", i);
    if (end == std::string::npos)
      end = decoded.size();
    if (end > i) {
      key += '/';
      key.append(decoded, i, end - i);
    }
    i = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

// Binary search, so table.entries must be sorted by path in string_view order; an entry out of
// order can be missed. The result points into the table and is null when no path equals key
// exactly.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.path < k; });
  if (it == table.entries.end() || it->path != key)
    return nullptr;
  return &*it;
}

brenvo::Result<std::string> decode_asset(const AssetTable& table, const AssetEntry& entry) {
  // Compared by subtraction because offset + size could wrap. With a blob of 100, offset 90 and
  // size 20, 20 > 10 is refused; the first test keeps the subtraction from going below zero.
  if (entry.offset > table.blob_size || entry.size > table.blob_size - entry.offset)
    return brenvo::err("asset " + std::string(entry.path) + " lies outside its table");
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec)
    return brenvo::err("out of memory");
  // Straight into the answer: the table knows the decoded size, and the
  // buffer still grows should a stream say otherwise.
  std::string out(std::max<size_t>(entry.decoded_size, 64), '\0');
  const uint8_t* next_in = table.blob + entry.offset;
  size_t avail_in = entry.size;
  size_t written = 0;
  while (true) {
    // Worked out anew each round, since the resize below may move the buffer.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    size_t avail_out = out.size() - written;
    size_t before = avail_out;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    written += before - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The starting size is at least 64, so doubling always makes room, even for a recorded size
      // of 0: 64, 128, 256.
      out.resize(out.size() * 2);
      continue;
    }
    // The whole stream was handed over at once, so a decoder asking for more input means the
    // stream is cut short.
    const char* why = r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                          ? "stream is truncated"
                          : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get()));
    return brenvo::err("asset " + std::string(entry.path) + " does not decode: " + why);
  }
  if (avail_in != 0)
    return brenvo::err("asset " + std::string(entry.path) + " has bytes after its stream");
  // Cuts the unused tail: a 10-byte asset decoded into the 64-byte minimum would otherwise end in
  // 54 NULs.
  out.resize(written);
  return out;
}

std::string asset_mime(std::string_view path, std::string_view content) {
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension, and
  // "app.min.js" counts as ".js".
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& m : kMimes)
      if (brenvo::ascii_iequals(ext, m.ext))
        return std::string(m.type);
  }
  // No known extension: text only when it reads as UTF-8 without control bytes.
  bool text =
      brenvo::valid_utf8(content) && std::none_of(content.begin(), content.end(), [](char c) {
        // Without the cast, bytes from 0x80 up are negative where char is signed, and non-ASCII
        // text would count as control bytes.
        return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t';
      });
  return text ? "text/plain" : "application/octet-stream";
}

// Copies csp directive by directive and appends the table-wide digests, the page's own digests and
// the nonce to script-src. Digests are added as they stand, so the table must hold them as
// complete, quoted source expressions; only the nonce gets its quotes and prefix here.
std::string page_policy(const AssetTable& table, std::string_view csp, std::string_view page,
                        std::string_view nonce) {
  std::string extra;
  for (auto d : table.script_digests)
    extra += " " + std::string(d);
  // table.pages must be sorted by page for this search; a page without a row adds no digests.
  auto p =
      std::lower_bound(table.pages.begin(), table.pages.end(), page,
                       [](const PageScriptDigests& e, std::string_view k) { return e.page < k; });
  if (p != table.pages.end() && p->page == page)
    for (auto d : p->digests)
      extra += " " + std::string(d);
  if (!nonce.empty())
    extra += " 'nonce-" + std::string(nonce) + "'";

  std::string out;
  bool found = false;
  size_t i = 0;
  while (i <= csp.size()) {
    size_t semi = csp.find(';', i);
    if (semi == std::string_view::npos)
      semi = csp.size();
    std::string_view directive = brenvo::trim(csp.substr(i, semi - i));
    i = semi + 1;
    if (directive.empty())
      continue;
    size_t blank = directive.find_first_of(" \t");
    std::string_view name = directive.substr(0, blank);
    if (!out.empty())
      out += "; ";
    out += directive;
    // Only the first script-src is extended, since browsers ignore a repeated directive.
    if (!found && brenvo::ascii_iequals(name, "script-src")) {
      found = true;
      out += extra;
    }
  }
  // With no script-src in csp one is added, and browsers then use it for scripts instead of
  // default-src; hence the explicit 'self' beside the digests.
  if (!found)
    out += (out.empty() ? "" : "; ") + std::string("script-src 'self'") + extra;
  return out;
}

// Tries the key, then key + ".html", then key + "/index.html", and last the root page: "/about"
// may be answered by "/about.html". Unknown and undecodable paths thus get "/index.html", and 404
// is left for a table without that page. An entry that fails to decode gives 500.
AssetResponse resolve_asset(const AssetTable& table, const std::string& csp, std::string_view path,
                            std::string_view nonce) {
  std::string key = asset_key(path);
  const AssetEntry* entry = nullptr;
  if (!key.empty()) {
    entry = find_asset(table, key);
    if (!entry)
      entry = find_asset(table, key + ".html");
    if (!entry)
      entry = find_asset(table, key + "/index.html");
  }
  if (!entry)
    entry = find_asset(table, "/index.html");
  if (!entry)
    return error_response(404, "not found");
  auto body = decode_asset(table, *entry);
  if (!body)
    return error_response(500, body.error());
  AssetResponse r;
  // Type and policy go by the entry found, not the requested path, so "/about" answered by
  // "/about.html" is typed as a page and gets the digests listed under that stored path.
  r.mime = asset_mime(entry->path, *body);
  // By type, not by the exact suffix: a page named ".HTML" or ".htm" is still a page.
  if (r.mime == "text/html")
    r.headers.emplace_back("Content-Security-Policy", page_policy(table, csp, entry->path, nonce));
  r.body = std::move(*body);
  return r;
}

} // namespace shell
