// Build step: turns the built page folder into the embedded asset table.
//
//   pack_assets --dist DIR --out PREFIX --function NS::NAME
//
// Writes PREFIX.bin (every file as one brotli stream, back to back),
// PREFIX.S (links the blob in with .incbin, so the compiler never sees
// megabytes of initialiser) and PREFIX.cpp (the sorted table, the script
// digests and `const shell::AssetTable& NS::NAME()`).
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

struct Packed {
  std::string key;
  size_t offset = 0;
  size_t size = 0;
  size_t decoded_size = 0;
};

struct PageDigests {
  std::string page;
  std::vector<std::string> digests;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string read_file(const fs::path& p) {
  auto text = brenvo::read_file_text(p.string());
  if (!text)
    fail("cannot read " + p.string() + ": " + text.error());
  return std::move(*text);
}

// Temp file + rename, so a failed run never leaves half a table behind.
void write_file(const fs::path& p, const std::string& data) {
  if (auto written = brenvo::write_file_atomic(p.string(), data); !written)
    fail("cannot write " + p.string() + ": " + written.error());
}

std::string brotli(const std::string& in) {
  size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0)
    cap = in.size() + 1024;
  std::string out(cap, '\0');
  size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli failed");
  out.resize(size);
  // The stream header must declare the 22-bit window (RFC 7932, 9.1): 1, then 5 in 3 bits.
  if (out.empty() || (static_cast<unsigned char>(out[0]) & 0x0F) != 0x0B)
    fail("brotli stream does not declare a 22-bit window");
  return out;
}

std::string sha256_source(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr))
    fail("sha256 failed");
  return "'sha256-" + brenvo::base64_encode({reinterpret_cast<const char*>(md), len}) + "'";
}

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
  return at <= s.size() && brenvo::ascii_iequals(s.substr(at, word.size()), word);
}

bool tag_name_ends(std::string_view s, size_t at) {
  return at >= s.size() || s[at] == '>' || s[at] == '/' || s[at] == ' ' || s[at] == '\t' ||
         s[at] == '\n' || s[at] == '\r' || s[at] == '\f';
}

// Whether the attribute text of a start tag names a src attribute.
bool has_src(std::string_view attrs) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\n' ||
                                attrs[i] == '\r' || attrs[i] == '\f' || attrs[i] == '/'))
      ++i;
    size_t name_start = i;
    while (i < attrs.size() && attrs[i] != '=' && attrs[i] != ' ' && attrs[i] != '\t' &&
           attrs[i] != '\n' && attrs[i] != '\r' && attrs[i] != '\f' && attrs[i] != '/')
      ++i;
    std::string name;
    for (size_t k = name_start; k < i; ++k)
      name += brenvo::ascii_lower(attrs[k]);
    if (name == "src")
      return true;
    while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\n'))
      ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\n'))
        ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        char q = attrs[i++];
        while (i < attrs.size() && attrs[i] != q)
          ++i;
        ++i;
      } else {
        while (i < attrs.size() && attrs[i] != ' ' && attrs[i] != '\t' && attrs[i] != '\n')
          ++i;
      }
    }
    if (name.empty() && i == name_start)
      ++i;
  }
  return false;
}

// The browser hashes an inline script's text after the parser has turned
// CR LF and lone CR into LF.
std::string normalize_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n')
        ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The hash sources of the inline scripts of one page: every <script> element
// without src, outside comments, its text up to the first "</script".
std::vector<std::string> inline_script_digests(std::string_view html) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (html[i] == '<' && starts_with_ci(html, i + 1, "script") && tag_name_ends(html, i + 7)) {
      size_t tag_end = html.find('>', i + 7);
      if (tag_end == std::string_view::npos)
        break;
      std::string_view attrs = html.substr(i + 7, tag_end - (i + 7));
      size_t body = tag_end + 1;
      size_t close = body;
      while (true) {
        close = html.find("</", close);
        if (close == std::string_view::npos ||
            (starts_with_ci(html, close + 2, "script") && tag_name_ends(html, close + 8)))
          break;
        close += 2;
      }
      if (close == std::string_view::npos)
        close = html.size();
      if (!has_src(attrs))
        out.push_back(sha256_source(normalize_newlines(html.substr(body, close - body))));
      i = close;
      continue;
    }
    ++i;
  }
  return out;
}

// A C++ string literal of any bytes; octal escapes, which stop after three digits.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string sv_literal(std::string_view s) {
  return "std::string_view(" + cpp_literal(s) + ", " + std::to_string(s.size()) + ")";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Options {
  fs::path dist;
  fs::path out;
  std::string function; // NS::NAME
};

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--dist")
      o.dist = argv[i + 1];
    else if (k == "--out")
      o.out = argv[i + 1];
    else if (k == "--function")
      o.function = argv[i + 1];
    else
      fail("unknown option " + k);
  }
  if (o.dist.empty() || o.out.empty() || o.function.find("::") == std::string::npos)
    fail("usage: pack_assets --dist DIR --out PREFIX --function NS::NAME");
  return o;
}

int run(const Options& o) {
  if (!fs::is_regular_file(o.dist / "index.html"))
    fail(o.dist.string() + "/index.html is missing: build the interface first (make ui)");

  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(o.dist)) {
    if (!e.is_regular_file())
      continue;
    std::string key = "/" + fs::relative(e.path(), o.dist).generic_string();
    if (!brenvo::valid_utf8(key))
      fail("file name is not UTF-8: " + e.path().string());
    // A backslash separates folders in a request path, so no lookup could reach it.
    if (key.find('\\') != std::string::npos)
      fail("file name holds a backslash: " + e.path().string());
    files.emplace_back(std::move(key), e.path());
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Packed> entries;
  std::vector<std::string> script_digests;
  std::vector<PageDigests> pages;
  for (const auto& [key, path] : files) {
    std::string data = read_file(path);
    std::string packed = brotli(data);
    entries.push_back({key, blob.size(), packed.size(), data.size()});
    blob += packed;
    if (ends_with(key, ".js"))
      script_digests.push_back(sha256_source(data));
    if (ends_with(key, ".html"))
      pages.push_back({key, inline_script_digests(data)});
  }

  const std::string ns = o.function.substr(0, o.function.rfind("::"));
  const std::string name = o.function.substr(o.function.rfind("::") + 2);
  std::string symbol = "brenvo_blob_" + o.function;
  std::replace(symbol.begin(), symbol.end(), ':', '_');

  fs::path bin = o.out;
  bin += ".bin";
  fs::path asm_path = o.out;
  asm_path += ".S";
  fs::path cpp = o.out;
  cpp += ".cpp";

  std::string incbin = fs::absolute(bin).string();
  if (incbin.find_first_of("\"\\\n") != std::string::npos)
    fail("build folder path cannot be quoted for the assembler: " + incbin);
  std::ostringstream s;
  s << "/* Generated by tools/pack_assets; do not edit. */\n"
    << "  .section .rodata." << symbol << ",\"a\"\n"
    << "  .global " << symbol << "\n"
    << "  .hidden " << symbol << "\n"
    << "  .type " << symbol << ", @object\n"
    << "  .balign 16\n"
    << symbol << ":\n"
    << "  .incbin \"" << incbin << "\"\n"
    << "  .byte 0\n" // a symbol of an empty folder still has a byte to point at
    << "  .size " << symbol << ", . - " << symbol << "\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";
  std::string asm_text = s.str();

  std::ostringstream c;
  c << "// Generated by tools/pack_assets from " << o.dist.generic_string() << "; do not edit.\n"
    << "#include <string_view>\n\n#include \"shell/assets.h\"\n\n"
    << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
    << "namespace {\n\n"
    << "constexpr shell::AssetEntry kEntries[] = {\n";
  for (const auto& e : entries)
    c << "    {" << sv_literal(e.key) << ", " << e.offset << "u, " << e.size << "u, "
      << e.decoded_size << "u},\n";
  c << "};\n\n";
  if (!script_digests.empty()) {
    c << "constexpr std::string_view kScriptDigests[] = {\n";
    for (const auto& d : script_digests)
      c << "    " << sv_literal(d) << ",\n";
    c << "};\n\n";
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].digests.empty())
      continue;
    c << "constexpr std::string_view kPage" << i << "[] = {\n";
    for (const auto& d : pages[i].digests)
      c << "    " << sv_literal(d) << ",\n";
    c << "};\n";
  }
  c << "\nconstexpr shell::PageScriptDigests kPages[] = {\n";
  for (size_t i = 0; i < pages.size(); ++i)
    c << "    {" << sv_literal(pages[i].page) << ", "
      << (pages[i].digests.empty() ? std::string("{}") : "kPage" + std::to_string(i)) << "},\n";
  c << "};\n\n"
    << "const shell::AssetTable kTable{kEntries, " << symbol << ", " << blob.size() << "u, "
    << (script_digests.empty() ? "{}" : "kScriptDigests") << ", kPages};\n\n"
    << "} // namespace\n\n"
    << "namespace " << ns << " {\n"
    << "const shell::AssetTable& " << name << "() { return kTable; }\n"
    << "} // namespace " << ns << "\n";

  fs::create_directories(fs::absolute(o.out).parent_path());
  write_file(bin, blob);
  write_file(asm_path, asm_text);
  write_file(cpp, c.str());
  std::cout << "packed " << entries.size() << " files of " << o.dist.string() << ": " << blob.size()
            << " bytes stored\n";
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_args(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
}
