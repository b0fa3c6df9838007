// HTTP/1.1 and HTTPS requests: status and headers before the body, the body
// streamed in chunks, redirects under a caller's policy, time-outs in whole
// seconds. TLS certificates are always verified and proxies come from the
// environment (http_proxy, https_proxy, no_proxy); neither can be turned off.
// No Accept-Encoding is sent: bodies arrive as the server stored them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;     // non-empty: sent as a file part with this name
  std::string content_type; // empty: none for a field, the library's default for a file
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string user_agent; // empty: no User-Agent header
  Headers headers;
  // A body: raw bytes (body + content_type) or multipart parts (form); not both.
  std::optional<std::string> body;
  std::string content_type;
  std::vector<FormPart> form;
  // Whole exchange including every redirect and the body; 0 = no limit.
  unsigned timeout_seconds = 0;
  // Each connection attempt; 0 = the library's default (300 s).
  unsigned connect_timeout_seconds = 0;
  // Redirects followed at most; 0 = a redirect is the final response.
  int max_redirects = 10;
  // Bytes read from the connection at a time, so at most one chunk's size;
  // 0 = the library's default (16 KiB). Large bodies want fewer, larger reads.
  size_t receive_buffer = 0;
  // A redirect whose absolute target fails this test ends the request with a
  // redirect error. Empty: every http and https target is followed.
  std::function<bool(std::string_view url)> redirect_allowed;
};

Request get(std::string url, std::string user_agent = {});
// POST with a JSON text body ("application/json").
Request post_json(std::string url, std::string json_text, std::string user_agent = {});
Request post_form(std::string url, std::vector<FormPart> parts, std::string user_agent = {});

// The final response's status line and headers.
struct Head {
  int status = 0;
  // The body length when the response announced it exactly (Content-Length,
  // not chunked); none otherwise.
  std::optional<uint64_t> content_length;
  Headers headers; // in arrival order, names as sent
  std::string url; // the address that answered, after redirects
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// What failed, in the short kinds the launcher's texts quote.
enum class ErrorKind {
  Builder,  // "builder error": the client or the request could not be made
  Request,  // "error sending request": nothing answered (connect, TLS, time-out before the head)
  Redirect, // "error following redirect": refused by policy, bad target, or too many
  Body,     // "request or response body error": the body broke off after the head
  Decode,   // "error decoding response body": for callers that decode what they received
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string url;      // the address concerned; empty when there is none
  bool timeout = false; // a time-out caused it
  std::string detail;   // libcurl's own description, for logs
  // The kind's text, then " for url (" + url + ")" when there is an address.
  std::string text() const;
};

std::string error_text(ErrorKind kind, std::string_view url = {});

struct Outcome {
  enum class End {
    Complete, // the whole body arrived
    Stopped,  // a callback asked to stop
    Failed,   // see error
  };
  End end = End::Failed;
  std::optional<Head> head; // once the final head arrived
  std::optional<Error> error;
  bool ok() const { return end == End::Complete; }
};

// Callbacks of one request, all on the thread that called send.
struct Sink {
  // The final head, before any of its body; false stops the transfer.
  std::function<bool(const Head&)> on_head;
  // One piece of the body as it arrives; false stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Polled while the transfer runs, also when no data arrives (about once a
  // second); false stops it. Empty: never stops on its own.
  std::function<bool()> keep_going;
};

// One connection cache (keep-alive) for the requests of one user. Not for
// concurrent use from several threads.
class Client {
public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Set when the client could not be made; every request then fails with it.
  const std::optional<Error>& init_error() const;

  Outcome send(const Request& request, const Sink& sink);

  // The whole body in memory; more than max_body bytes is a body error.
  Outcome fetch(const Request& request, std::string& body, size_t max_body = 16u << 20);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(int code);

struct UrlParts {
  std::string scheme; // lower case
  std::string host;   // lower case, IPv6 without brackets
  int port = 0;       // the scheme's default when none is written
};
// An absolute http(s)-style address taken apart; none when it does not parse.
std::optional<UrlParts> parse_url(std::string_view url);

} // namespace platform::http
