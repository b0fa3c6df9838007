/*
 * Sends HTTP requests through libcurl and follows redirects itself, one exchange per hop.
 * Client::send sets up a fresh Transfer for each hop and runs curl_easy_perform; the header, body
 * and progress callbacks fill that Transfer and pass the final head and body chunks to the
 * caller's Sink. The loop then reads the Transfer to choose between stopped, failed, next hop and
 * complete, and fetch builds on this to gather the body in a string. One easy handle and its error
 * buffer serve every send of a client, so calls on the same client must not overlap.
 */
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "platform/http.h"

namespace platform::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reached from both the Client constructor and parse_url, since an address may be parsed before a
// client exists. call_once makes a second thread wait until the first has finished the setup.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using brenvo::ascii_iequals;

// Header lines come with their CR LF; a CR or LF in front is no white
// space of a field and stays.
std::string_view trim(std::string_view s) { return brenvo::trim_back(brenvo::trim(s), " \t\r\n"); }

// Owns one libcurl URL handle. u is null when curl_url runs out of memory, so users test it before
// setting a part. Don't copy this struct: both copies would clean up the same handle.
struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() {
    if (u)
      curl_url_cleanup(u);
  }
  // Gives nullopt for a part the address doesn't have as well as for a failure.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (!u || curl_url_get(u, part, &out, flags) != CURLUE_OK || !out)
      return std::nullopt;
    std::string s(out);
    // The text was allocated by libcurl and has to go back through curl_free, after the copy is
    // made.
    curl_free(out);
    return s;
  }
};

// The address in the form the library sends it ("http://h:1" -> "http://h:1/").
std::optional<std::string> normalize(std::string_view url) {
  // Other schemes are let through here so that send can tell a malformed address from a
  // well-formed one that is not http or https. An address with no scheme at all fails.
  UrlHandle h;
  std::string text(url);
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return h.get(CURLUPART_URL);
}

// A Location value resolved against the address that sent it.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  UrlHandle h;
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(h.u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return h.get(CURLUPART_URL);
}

// Comparing with lower case is enough because parse_url has already lowered the scheme.
bool is_web_scheme(std::string_view url) {
  auto p = parse_url(url);
  return p && (p->scheme == "http" || p->scheme == "https");
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = parse_url(a), y = parse_url(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// Other 3xx codes, such as 304, reach the sink as ordinary responses.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<uint64_t> parse_length(std::string_view v) {
  // Nineteen digits at most keep the sum from overflowing: 9999999999999999999 still fits in 64
  // bits. Signs, inner spaces and lists such as "12, 12" give nullopt rather than a partial
  // number.
  v = trim(v);
  if (v.empty() || v.size() > 19)
    return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// State of one exchange (one hop of a redirect chain).
struct Transfer {
  // Borrowed from send's caller; must be set before the transfer starts, as the callbacks use it
  // unchecked.
  const Sink* sink = nullptr;
  // Base for a relative Location, and the address reported in the final head.
  std::string url;
  // When false, a redirect is delivered to the sink like any other response.
  bool follow = true;

  // Stays 0 when the status line has no three-digit code.
  int status = 0;
  Headers headers;
  // While this is set, head stays empty and the sink hears nothing of the response.
  std::optional<std::string> next_url; // this response is a redirect we follow
  std::optional<Head> head;            // the final head, once delivered
  // Set when the sink asks to stop. libcurl reports that as an error too, so send needs this flag
  // to tell the two apart.
  bool stopped = false;
  // Guards against delivering the head twice and marks later header lines as trailers.
  bool head_done = false;

  void begin_response(std::string_view status_line) {
    // Several responses can arrive in one exchange; without clearing, fields of a 103 would end up
    // in the head of the 200 after it.
    headers.clear();
    status = 0;
    // "HTTP/1.1 404 Not Found" / "HTTP/2 404"
    auto sp = status_line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = status_line.substr(sp + 1);
      int code = 0;
      size_t i = 0;
      // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found" and the loop ends with i = 3,
      // code = 404. For "HTTP/1.1 40" it ends with i = 2 and status stays 0.
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
        code = code * 10 + (rest[i] - '0');
      if (i == 3)
        status = code;
    }
  }

  // false: the transfer is to stop.
  bool end_of_headers() {
    if (status >= 100 && status < 200)
      return true; // an interim response; the real one follows
    if (follow && is_followed_redirect(status)) {
      // Only the first Location counts. If it is missing or does not resolve, the redirect falls
      // through and is delivered as the final response.
      for (const auto& [name, value] : headers)
        if (ascii_iequals(name, "Location")) {
          if (auto target = resolve(url, value))
            next_url = *target;
          break;
        }
      if (next_url)
        return true; // its body is discarded
    }
    Head h;
    h.status = status;
    h.headers = headers;
    h.url = url;
    // A Content-Length next to Transfer-Encoding does not describe the body, so content_length is
    // then left unset. Otherwise the first Content-Length decides, even if it doesn't parse.
    bool chunked = false;
    for (const auto& [name, value] : headers)
      if (ascii_iequals(name, "Transfer-Encoding"))
        chunked = true;
    if (!chunked)
      for (const auto& [name, value] : headers)
        if (ascii_iequals(name, "Content-Length")) {
          h.content_length = parse_length(value);
          break;
        }
    // Stored before on_head runs, so that a sink which refuses the head still gets it back in the
    // Stopped outcome.
    head = std::move(h);
    head_done = true;
    if (sink->on_head && !sink->on_head(*head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl hands over one complete header line per call, without a terminating zero. Returning
// anything but n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done)
    return n; // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    t->begin_response(trim(line));
    return n;
  }
  // The blank line closes a header block. Returning 0 here carries the sink's refusal to libcurl.
  if (trim(line).empty())
    return t->end_of_headers() ? n : 0;
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // If body bytes come before a blank header line was seen, the head is delivered now, so that
  // on_head still precedes on_chunk.
  if (!t->head_done && !t->next_url && !t->end_of_headers())
    return CURL_WRITEFUNC_ERROR;
  // Claiming the bytes as consumed lets the transfer end normally, and the connection can serve
  // the next hop.
  if (t->next_url)
    return n; // a redirect's own body
  if (t->sink->on_chunk && !t->sink->on_chunk(std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// libcurl also calls this while no data moves, so keep_going can end a stalled transfer. A nonzero
// return aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink->keep_going && !t->sink->keep_going()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

// Owns the header list. libcurl keeps only the pointer, so the list must outlive
// curl_easy_perform.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact; assigning straight to
    // list would leak it.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next)
      return false;
    list = next;
    return true;
  }
};

// Owns the multipart form, which libcurl reads during the transfer and which therefore must
// outlive it.
struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() { curl_mime_free(mime); }
};

// An empty url keeps the address out of the error text. A head is passed when one had arrived
// before the failure, so the caller can still read the status.
Outcome failed(ErrorKind kind, std::string url, std::string detail, bool timeout = false,
               std::optional<Head> head = std::nullopt) {
  Outcome o;
  o.end = Outcome::End::Failed;
  o.head = std::move(head);
  o.error = Error{kind, std::move(url), timeout, std::move(detail)};
  return o;
}

// Matches names without regard to case, removes repeated fields too and keeps the order of the
// rest.
void remove_headers(Headers& headers, std::initializer_list<const char*> names) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) {
                                 for (const char* n : names)
                                   if (ascii_iequals(h.first, n))
                                     return true;
                                 return false;
                               }),
                headers.end());
}

} // namespace

// ---- Requests -------------------------------------------------------------

Request get(std::string url, std::string user_agent) {
  Request r;
  r.url = std::move(url);
  r.user_agent = std::move(user_agent);
  return r;
}

Request post_json(std::string url, std::string json_text, std::string user_agent) {
  Request r = get(std::move(url), std::move(user_agent));
  r.method = "POST";
  r.body = std::move(json_text);
  r.content_type = "application/json";
  return r;
}

Request post_form(std::string url, std::vector<FormPart> parts, std::string user_agent) {
  // No content type is set: libcurl writes the multipart one itself, with its boundary. With no
  // parts, send posts an empty body instead.
  Request r = get(std::move(url), std::move(user_agent));
  r.method = "POST";
  r.form = std::move(parts);
  return r;
}

std::optional<std::string> Head::header(std::string_view name) const {
  // The first match wins when a field is repeated.
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name))
      return v;
  return std::nullopt;
}

std::string error_text(ErrorKind kind, std::string_view url) {
  std::string text;
  switch (kind) {
  case ErrorKind::Builder:
    text = "builder error";
    break;
  case ErrorKind::Request:
    text = "error sending request";
    break;
  case ErrorKind::Redirect:
    text = "error following redirect";
    break;
  case ErrorKind::Body:
    text = "request or response body error";
    break;
  case ErrorKind::Decode:
    text = "error decoding response body";
    break;
  }
  if (!url.empty())
    text += " for url (" + std::string(url) + ")";
  return text;
}

// The detail from libcurl is not part of this text; callers read it from the field.
std::string Error::text() const { return error_text(kind, url); }

std::optional<UrlParts> parse_url(std::string_view url) {
  global_init();
  UrlHandle h;
  std::string text(url);
  if (!h.u || curl_url_set(h.u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts p;
  auto scheme = h.get(CURLUPART_SCHEME);
  auto host = h.get(CURLUPART_HOST);
  // An https address without a port yields 443. A scheme with no default known to libcurl yields
  // no port, stored as 0.
  auto port = h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host)
    return std::nullopt;
  p.scheme = brenvo::ascii_lower(*scheme);
  p.host = brenvo::ascii_lower(*host);
  // "[::1]" becomes "::1", the form in which hosts are compared in send.
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
    p.host = p.host.substr(1, p.host.size() - 2);
  p.port = port ? std::atoi(port->c_str()) : 0;
  return p;
}

// ---- Client ---------------------------------------------------------------

struct Client::Impl {
  CURL* h = nullptr;
  std::optional<Error> init_error;
  // libcurl writes through a pointer to this buffer. It sits in the heap-held Impl, so moving a
  // Client does not change its address.
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// A constructor has no result to return, so a failure is kept and comes back from each send as a
// Builder error.
Client::Client() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->h = curl_easy_init();
  if (!impl_->h)
    impl_->init_error = Error{ErrorKind::Builder, {}, false, "curl_easy_init failed"};
}

Client::~Client() {
  if (impl_ && impl_->h)
    curl_easy_cleanup(impl_->h);
}

// The moved-from client has a null impl_ and may only be destroyed or assigned to.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    // Impl has no destructor that frees the handle, so a defaulted assignment would leak the old
    // one.
    if (impl_ && impl_->h)
      curl_easy_cleanup(impl_->h);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

const std::optional<Error>& Client::init_error() const { return impl_->init_error; }

// Blocks until the exchange ends and runs the sink's callbacks meanwhile. Complete means a whole
// response arrived, whatever its status: a 404 is not a failure.
Outcome Client::send(const Request& request, const Sink& sink) {
  if (impl_->init_error)
    return failed(ErrorKind::Builder, {}, impl_->init_error->detail);
  CURL* h = impl_->h;

  auto start_url = normalize(request.url);
  if (!start_url)
    return failed(ErrorKind::Builder, {}, "the address does not parse");
  if (!is_web_scheme(*start_url))
    return failed(ErrorKind::Builder, *start_url, "only http and https addresses");

  // One deadline covers the whole redirect chain, not each hop.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(request.timeout_seconds);
  // Working copies, because a redirect can change the address, method, body and headers while the
  // request stays as given.
  std::string url = *start_url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::vector<FormPart> form = request.form;
  Headers headers = request.headers;
  if (!request.content_type.empty())
    headers.emplace_back("Content-Type", request.content_type);

  for (int hop = 0;; ++hop) {
#ifdef BRENVO_TESTING
    // Test builds talk only to fakes on this machine: an address built into
    // the program (the page's news feed, say) fails at once, offline or not.
    if (auto p = parse_url(url);
        !p || (p->host != "127.0.0.1" && p->host != "localhost" && p->host != "::1"))
      return failed(ErrorKind::Request, url, "a test build reaches only 127.0.0.1");
#endif
    // It also drops the pointers to the previous hop's Transfer, header list and form, which no
    // longer exist. Every option must therefore be set again in each round.
    curl_easy_reset(h); // keeps the connection cache
    // Otherwise a message from an earlier transfer could be reported as the detail of this one.
    impl_->errbuf[0] = 0;
    Transfer t;
    t.sink = &sink;
    t.url = url;
    t.follow = request.max_redirects > 0;

    Slist list;
    Mime mime;
    bool ok = true;
    // The first failure makes later calls do nothing and is checked once before the transfer.
    // curl_easy_setopt is variadic, so values need the exact type: long for plain numbers,
    // curl_off_t for the LARGE option.
    auto set = [&](CURLoption opt, auto value) {
      if (ok && curl_easy_setopt(h, opt, value) != CURLE_OK)
        ok = false;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_ERRORBUFFER, impl_->errbuf);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L); // followed here, under the caller's policy
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (sink.keep_going) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, on_progress);
      set(CURLOPT_XFERINFODATA, &t);
    }
    if (request.receive_buffer > 0)
      set(CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));
    if (!request.user_agent.empty())
      set(CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.connect_timeout_seconds > 0)
      set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout_seconds));
    if (request.timeout_seconds > 0) {
      // With a limit of 30 seconds and 12 spent on earlier hops, this hop gets about 18000 ms.
      // Zero must not reach libcurl, where it means no limit, hence the failure when nothing is
      // left.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0)
        return failed(ErrorKind::Request, url, "time-out before the request", true);
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }

    // libcurl takes "Name:" as an order to leave the header out, so an empty value is written
    // "Name;", which sends it empty. The Expect line below uses the first form on purpose.
    for (const auto& [name, value] : headers)
      ok = ok && list.add(value.empty() ? name + ";" : name + ": " + value);
    ok = ok && list.add("Expect:"); // no 100-continue round trip for larger bodies

    if (method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      // A form takes precedence over the body. The plain body is not copied by libcurl, so it has
      // to stay unchanged during the transfer; its explicit size lets zero bytes through.
      if (!form.empty()) {
        mime.mime = curl_mime_init(h);
        ok = ok && mime.mime;
        for (const auto& p : form) {
          if (!ok)
            break;
          // Part data is copied by libcurl and passed with its length, so files may contain zero
          // bytes.
          curl_mimepart* part = curl_mime_addpart(mime.mime);
          ok = part && curl_mime_name(part, p.name.c_str()) == CURLE_OK &&
               curl_mime_data(part, p.data.data(), p.data.size()) == CURLE_OK &&
               (p.filename.empty() || curl_mime_filename(part, p.filename.c_str()) == CURLE_OK) &&
               (p.content_type.empty() || curl_mime_type(part, p.content_type.c_str()) == CURLE_OK);
        }
        set(CURLOPT_MIMEPOST, mime.mime);
      } else {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        set(CURLOPT_POSTFIELDS, body ? body->c_str() : "");
      }
      // The options above make this a POST; here only the method word is replaced, so a PUT keeps
      // its body.
      if (method != "POST")
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    set(CURLOPT_HTTPHEADER, list.list);
    if (!ok)
      return failed(ErrorKind::Builder, url, "the request could not be set up");

    CURLcode rc = curl_easy_perform(h);
    std::string detail = impl_->errbuf[0] ? impl_->errbuf : curl_easy_strerror(rc);

    // Tested before rc, because a stop by the sink also makes the transfer return an error.
    if (t.stopped) {
      Outcome o;
      o.end = Outcome::End::Stopped;
      o.head = std::move(t.head);
      return o;
    }
    if (rc != CURLE_OK) {
      bool timeout = rc == CURLE_OPERATION_TIMEDOUT;
      // A failure after the head is a Body error and carries the head. Before it, or while a
      // redirect's own body is read, it is a Request error.
      if (t.head_done)
        return failed(ErrorKind::Body, {}, detail, timeout, std::move(t.head));
      return failed(ErrorKind::Request, url, detail, timeout);
    }
    if (t.next_url) {
      const std::string& next = *t.next_url;
      // With max_redirects = 2, hops 0 and 1 may redirect; a redirect from hop 2 gives 3 > 2 and
      // fails.
      if (hop + 1 > request.max_redirects)
        return failed(ErrorKind::Redirect, next, "too many redirects");
      if (!is_web_scheme(next))
        return failed(ErrorKind::Redirect, next, "only http and https addresses");
      // An unset callback permits any http or https target.
      if (request.redirect_allowed && !request.redirect_allowed(next))
        return failed(ErrorKind::Redirect, next, "the redirect target is not allowed");
      // A POST or PUT answered with one of these goes on as a GET without body, and HEAD stays
      // HEAD. After 307 or 308 the method, body and form are sent again unchanged.
      if (t.status == 301 || t.status == 302 || t.status == 303) {
        body.reset();
        form.clear();
        remove_headers(headers, {"Content-Type", "Content-Length", "Transfer-Encoding"});
        if (method != "GET" && method != "HEAD")
          method = "GET";
      }
      // Must run before url is overwritten. Removed credentials stay removed, even if a later hop
      // leads back to the first origin.
      if (!same_origin(url, next))
        remove_headers(headers, {"Authorization", "Cookie", "Cookie2", "Proxy-Authorization",
                                 "WWW-Authenticate"});
      url = next;
      continue;
    }
    // Covers a transfer that succeeded without a blank header line or body bytes: the head is
    // delivered now, and a refusal still counts as Stopped.
    if (!t.head_done && !t.end_of_headers()) {
      Outcome o;
      o.end = Outcome::End::Stopped;
      o.head = std::move(t.head);
      return o;
    }
    Outcome o;
    o.end = Outcome::End::Complete;
    o.head = std::move(t.head);
    return o;
  }
}

Outcome Client::fetch(const Request& request, std::string& body, size_t max_body) {
  body.clear();
  // send reports a refused chunk as Stopped; this flag lets fetch turn that into a Body error,
  // with the head kept.
  bool too_large = false;
  Sink sink;
  sink.on_chunk = [&](std::string_view chunk) {
    // A body of exactly max_body bytes passes: with a limit of 10 and 8 held, 2 more fit and 3
    // don't. The chunk that goes over is not appended, but earlier ones remain in body.
    if (body.size() + chunk.size() > max_body) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  Outcome o = send(request, sink);
  if (too_large)
    return failed(ErrorKind::Body, {},
                  "the body is larger than " + std::to_string(max_body) + " bytes", false,
                  std::move(o.head));
  return o;
}

// ---- Status texts ---------------------------------------------------------

std::string status_text(int code) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Codes outside the table, including the 0 of an unreadable status line, get the fallback: 299
  // gives "299 <unknown status code>".
  for (const auto& [c, phrase] : kPhrases)
    if (c == code)
      return std::to_string(code) + " " + phrase;
  return std::to_string(code) + " <unknown status code>";
}

} // namespace platform::http
