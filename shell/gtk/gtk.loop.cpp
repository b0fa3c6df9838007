// The main loop of the GTK shell and its one posting primitive.
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/internal.h"

namespace shell::gtk {

MainLoop::MainLoop() : main_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    if (source_)
      g_source_remove(source_);
    source_ = 0;
  }
  auto dropped = std::move(queue_);
  dropped.clear();
  g_main_loop_unref(loop_);
}

void MainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ended_) {
      queue_.push_back(std::move(fn));
      // One idle source drains everything queued: a burst of events from a
      // worker costs one wake-up of the main loop, not one each.
      if (!source_)
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoop::drain, this, nullptr);
      return;
    }
  }
  // Dropped outside the lock: what fn owns (a pending Reply) may post again
  // from its destructor.
}

gboolean MainLoop::drain(gpointer self_ptr) {
  auto* self = static_cast<MainLoop*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    batch.swap(self->queue_);
    self->source_ = 0;
  }
  while (!batch.empty()) {
    auto fn = std::move(batch.front());
    batch.pop_front();
    if (self->exiting_.load()) {
      // The rest goes the way of what is posted after the end.
      continue;
    }
    fn();
  }
  return G_SOURCE_REMOVE;
}

void MainLoop::require_main(const char* what) const {
#ifdef BRENVO_TESTING
  if (!on_main_thread()) {
    std::fprintf(stderr, "main-thread check failed: %s off the main thread\n", what);
    std::abort();
  }
#else
  (void)what;
#endif
}

void MainLoop::exit(int code) {
  bool expected = false;
  if (!exiting_.compare_exchange_strong(expected, true))
    return;
  code_.store(code);
  g_main_loop_quit(loop_);
}

int MainLoop::run() {
  if (!exiting_.load())
    g_main_loop_run(loop_);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();
  return code_.load();
}

} // namespace shell::gtk
