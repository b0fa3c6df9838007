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
  Impl* d = impl_.get();
  // Headers and body go out as two writes; without this the body waits for
  // the client's delayed ACK on every kept-alive request.
  d->http.server().set_tcp_nodelay(true);
  d->http.server().Get(R"(/threads/(.*))", [d](const httplib::Request& req,
                                               httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    d->paths.push_back(req.path);
    std::string slug = req.matches[1];
    bool slash = !slug.empty() && slug.back() == '/';
    if (slash)
      slug.pop_back();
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
      res.status = 301;
      res.set_header("Location", req.path + "/");
    } else {
      res.set_content(it->second, "text/html; charset=utf-8");
    }
  });
  d->http.server().Get("/requests", [d](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    res.set_content(std::to_string(d->paths.size()), "text/plain");
  });
  d->http.start();
}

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

} // namespace fake
