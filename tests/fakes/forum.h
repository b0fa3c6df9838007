// A fake community forum on 127.0.0.1 (random port): thread pages at
// "/threads/SLUG/", the address without the slash sent there by a 301 as the
// real forum does; "/threads/loop..." redirects on without end; any other
// address answers 404. Every request is counted; GET /requests answers the
// count so far (itself not counted).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fake {

class Forum {
public:
  Forum();
  ~Forum();
  Forum(const Forum&) = delete;
  Forum& operator=(const Forum&) = delete;

  bool running() const;
  int port() const;
  std::string root() const; // "http://127.0.0.1:PORT"

  // The page of "/threads/SLUG/", as bytes (any encoding).
  void set_page(const std::string& slug, std::string html);
  // Paths asked for, redirects included, in order.
  std::vector<std::string> paths() const;
  void clear_paths();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A thread page in the forum's markup: one opening post whose message block
// holds text, a reply after it, and scripts and navigation around them.
std::string forum_thread_page(const std::string& title, const std::string& text);

// A thread page of some bytes shaped like the forum's own: posts with user
// cells, avatars, quotes, reactions and footers, each post's message block
// holding post_text.
std::string forum_posts_page(size_t bytes, const std::string& post_text);

} // namespace fake
