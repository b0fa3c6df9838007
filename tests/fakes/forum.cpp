/*
 * Serves thread pages from a map over HTTP and builds the HTML that such pages hold. Tests store a
 * page under its slug with set_page; the /threads/ handler records the path, then answers with the
 * page, a redirect or a 404. The page map and the path list are shared between the test's thread
 * and the server's handlers, so each access takes the one mutex. The two builders at the end are
 * plain string functions that touch none of that state.
 */
#include "fakes/forum.h"

#include <map>
#include <mutex>

#include "fakes/http_fake.h"

namespace fake {

struct Forum::Impl {
  mutable std::mutex mu;
  std::map<std::string, std::string> pages;
  std::vector<std::string> paths;
  HttpFake http; // last: stops before the state its handlers use goes
};

Forum::Forum() : impl_(std::make_unique<Impl>()) {
  // The handlers capture this pointer instead of the Forum; the Impl stays at one heap address for
  // as long as the server inside it runs.
  Impl* d = impl_.get();
  // Headers and body go out as two writes; without this the body waits for
  // the client's delayed ACK on every kept-alive request.
  d->http.server().set_tcp_nodelay(true);
  d->http.server().Get(R"(/threads/(.*))", [d](const httplib::Request& req,
                                               httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    // Recorded before any answer is chosen, so redirects and 404s count too, and a followed
    // redirect adds a second path.
    d->paths.push_back(req.path);
    std::string slug = req.matches[1];
    bool slash = !slug.empty() && slug.back() == '/';
    if (slash)
      slug.pop_back();
    // Each answer points to a slug one "x" longer: loop, loopx, loopxx, without end, so a client
    // stops only by its own limit. This comes before the page lookup, so a page stored under a
    // slug starting with "loop" is not served.
    if (slug.rfind("loop", 0) == 0) {
      res.status = 302;
      res.set_header("Location", "/threads/" + slug + "x/");
      return;
    }
    auto it = d->pages.find(slug);
    if (it == d->pages.end()) {
      res.status = 404;
      res.set_content("<html><body>Тема не найдена</body></html>", "text/html; charset=utf-8");
    } else if (!slash) {
      // Only a stored page gets the redirect to its slash form: with "a.1" stored, /threads/a.1
      // answers 301 to /threads/a.1/, which answers 200. An unknown slug is a 404 with or without
      // the slash.
      res.status = 301;
      res.set_header("Location", req.path + "/");
    } else {
      res.set_content(it->second, "text/html; charset=utf-8");
    }
  });
  // Reports how many thread requests were recorded; requests to this address are not counted
  // themselves.
  d->http.server().Get("/requests", [d](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    res.set_content(std::to_string(d->paths.size()), "text/plain");
  });
  // Started last, when both handlers are registered.
  d->http.start();
}

// Defined here because deleting the Impl through unique_ptr needs its complete type.
Forum::~Forum() = default;

bool Forum::running() const { return impl_->http.running(); }
int Forum::port() const { return impl_->http.port(); }
std::string Forum::root() const { return impl_->http.root(); }

void Forum::set_page(const std::string& slug, std::string html) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->pages[slug] = std::move(html);
}

std::vector<std::string> Forum::paths() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->paths;
}

void Forum::clear_paths() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->paths.clear();
}

// The text stands in the second of three bbWrapper blocks, between one in the navigation and one
// in a reply, so an extractor that takes the first block, or all of them, gives a wrong result.
// Title and text are inserted as raw HTML, without escaping.
std::string forum_thread_page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html><html><head><title>" + title +
         "</title><script>var page = 1;</script></head><body>"
         "<nav><div class=\"bbWrapper\">Навигация форума</div></nav>"
         "<article class=\"message message--post js-post\" data-author=\"admin\">"
         "<div class=\"message-content\"><div class=\"bbWrapper\">" +
         text +
         "</div></div></article>"
         "<article class=\"message message--post\"><div class=\"bbWrapper\">Ответ в теме, "
         "которого в тексте темы быть не должно никогда.</div></article>"
         "</body></html>";
}

std::string forum_posts_page(size_t bytes, const std::string& post_text) {
  std::string html = "<!DOCTYPE html><html><head><title>Тема</title></head><body>"
                     "<div class=\"p-body\"><div class=\"block-body\">";
  // The size is checked before each whole post, so the page ends up at least the requested bytes
  // long and usually somewhat longer; with 0 it has no posts. Bytes are counted, and each Cyrillic
  // letter takes two in UTF-8.
  for (size_t i = 0; html.size() < bytes; ++i) {
    // Authors repeat after 50 posts, so post 50 is by user0 again, while the post numbers stay
    // unique.
    const std::string n = std::to_string(i), user = "user" + std::to_string(i % 50);
    html +=
        "<article class=\"message message--post js-post\" data-author=\"" + user +
        "\" data-content=\"post-" + n + "\" id=\"js-post-" + n +
        "\"><div class=\"message-inner\"><div class=\"message-cell message-cell--user\">"
        "<section class=\"message-user\"><div class=\"message-avatar\"><a href=\"/members/" +
        user + ".1/\" class=\"avatar avatar--m\" data-user-id=\"1\"><img src=\"/data/avatars/m/0/"
        "1.jpg?1600000000\" alt=\"" + user + "\" width=\"96\" height=\"96\" loading=\"lazy\"></a>"
        "</div><h4 class=\"message-name\"><a href=\"/members/" + user + ".1/\" class=\"username\">" +
        user + "</a></h4><h5 class=\"userTitle\">Игрок</h5></section></div>"
        "<div class=\"message-cell message-cell--main\"><header class=\"message-attribution\">"
        "<a href=\"/threads/t.1/post-" + n + "\"><time datetime=\"2024-01-01T10:00:00+0300\">"
        "1 янв 2024</time></a></header><div class=\"message-content\"><div class=\"bbWrapper\">" +
        post_text +
        "<br><blockquote class=\"bbCodeBlock bbCodeBlock--quote\" data-quote=\"" + user +
        "\"><div class=\"bbCodeBlock-title\"><a href=\"/goto/post?id=1\">" + user +
        " сказал(а):</a></div><div class=\"bbCodeBlock-content\">Цитата о правилах.</div>"
        "</blockquote>Ответ, <b>жирный</b> и <i>курсив</i>, <a href=\"https://example.org/\" "
        "class=\"link link--external\" rel=\"nofollow\">ссылка</a>.</div></div><footer "
        "class=\"message-footer\"><div class=\"reactionsBar\"><ul class=\"reactionSummary\"><li>"
        "<span class=\"reaction\" data-reaction-id=\"1\"><img src=\"/styles/like.png\" "
        "alt=\"Like\" title=\"Like\"></span></li></ul><a class=\"reactionsBar-link\" "
        "href=\"/posts/" + n + "/reactions\"><bdi>User1</bdi>, <bdi>User2</bdi> и ещё 3</a>"
        "</div></footer></div></div></article>\n";
  }
  return html + "</div></div></body></html>";
}

} // namespace fake
