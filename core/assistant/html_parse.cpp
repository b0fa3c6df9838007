#include "core/assistant/html_parse.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

namespace brenvo {

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kPage = 4096;
constexpr size_t kChunk = kMiB;

// Small blocks come from chunks by size class and go back to their class's
// free list: 16-byte steps to 256 bytes, then four steps a doubling (a
// quarter wasted at most) to 64 KiB. Larger ones are mappings of their own.
constexpr size_t kHead = 16;
constexpr size_t kSmallMax = 64 * 1024;
constexpr size_t kClasses = 16 + 8 * 4;
constexpr uint32_t kBigClass = 0xFFFFFFFF;

size_t class_of(size_t block) {
  if (block <= 256)
    return (block + 15) / 16 - 1;
  size_t top = std::bit_width(block - 1) - 1; // 2^top < block <= 2^(top + 1)
  size_t step = size_t{1} << (top - 2);
  return 16 + (top - 8) * 4 + ((block + step - 1) / step - 5);
}

size_t class_size(size_t c) {
  if (c < 16)
    return (c + 1) * 16;
  size_t top = 8 + (c - 16) / 4;
  return (size_t{1} << (top - 2)) * (5 + (c - 16) % 4);
}

struct Head {
  uint32_t cls;
  uint32_t unused[3];
};
static_assert(sizeof(Head) == kHead);

struct Chunk {
  Chunk* next;
  size_t size;
};
static_assert(sizeof(Chunk) % 16 == 0);

struct Big {
  Big* prev;
  Big* next;
  size_t size;
  size_t unused;
};
static_assert(sizeof(Big) % 16 == 0);

// Every byte the parser holds, mapped in chunks and big blocks that all go
// when the page does; mapping past the cap fails.
struct Arena {
  explicit Arena(size_t cap) : cap(cap) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Chunk* c = chunks; c;) {
      Chunk* next = c->next;
      ::munmap(c, c->size);
      c = next;
    }
    for (Big* b = bigs; b;) {
      Big* next = b->next;
      ::munmap(b, b->size);
      b = next;
    }
  }

  void* map(size_t bytes) {
    if (bytes > cap - mapped)
      return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return nullptr;
    mapped += bytes;
    return p;
  }

  bool grow(size_t block) {
    size_t size = std::min(kChunk, (cap - mapped) & ~(kPage - 1));
    if (size < sizeof(Chunk) + block)
      return false;
    auto* c = static_cast<Chunk*>(map(size));
    if (!c)
      return false;
    *c = Chunk{chunks, size};
    chunks = c;
    bump = reinterpret_cast<char*>(c + 1);
    end = reinterpret_cast<char*>(c) + size;
    return true;
  }

  // Null past the cap.
  void* allocate(size_t n) {
    if (n > cap)
      return nullptr;
    if (n + kHead > kSmallMax) {
      size_t size = (n + sizeof(Big) + kHead + kPage - 1) & ~(kPage - 1);
      auto* b = static_cast<Big*>(map(size));
      if (!b)
        return nullptr;
      *b = Big{nullptr, bigs, size, 0};
      if (bigs)
        bigs->prev = b;
      bigs = b;
      auto* h = reinterpret_cast<Head*>(b + 1);
      h->cls = kBigClass;
      return h + 1;
    }
    // A block holds at least the free list's link.
    size_t c = class_of(std::max(n, sizeof(void*)) + kHead);
    Head* h;
    if (void* f = free[c]) {
      free[c] = *static_cast<void**>(f);
      h = static_cast<Head*>(f) - 1;
    } else {
      size_t size = class_size(c);
      if (static_cast<size_t>(end - bump) < size && !grow(size))
        return nullptr;
      h = reinterpret_cast<Head*>(bump);
      bump += size;
    }
    h->cls = static_cast<uint32_t>(c);
    return h + 1;
  }

  void release(void* p) {
    if (!p)
      return;
    Head* h = static_cast<Head*>(p) - 1;
    if (h->cls != kBigClass) {
      *static_cast<void**>(p) = free[h->cls];
      free[h->cls] = p;
      return;
    }
    Big* b = reinterpret_cast<Big*>(h) - 1;
    (b->prev ? b->prev->next : bigs) = b->next;
    if (b->next)
      b->next->prev = b->prev;
    mapped -= b->size;
    ::munmap(b, b->size);
  }

  const size_t cap;
  size_t mapped = 0;
  Chunk* chunks = nullptr;
  Big* bigs = nullptr;
  char* bump = nullptr;
  char* end = nullptr;
  void* free[kClasses] = {};
};

// One parse on a thread of its own. The parser is C and holds nothing but
// what it took from the arena, so leaving it anywhere by a jump and
// dropping the arena whole loses nothing: that is how it stops at the cap
// (its allocator cannot answer null) and when its time is up.
struct Run {
  std::string_view html;
  Arena* arena;
  long long cpu_ns;
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t in_arena = 0; // the timer waits until the arena is whole
  volatile sig_atomic_t late = 0;
  GumboOutput* output = nullptr;
};

thread_local Run* t_run = nullptr;

int budget_signal() { return SIGRTMIN + 4; }

void on_time_up(int, siginfo_t*, void*) {
  Run* r = t_run;
  if (!r || !r->armed)
    return;
  if (r->in_arena) {
    r->late = 1;
    return;
  }
  siglongjmp(r->jump, 1);
}

void* run_allocate(void* user, size_t n) {
  auto* r = static_cast<Run*>(user);
  r->in_arena = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  void* p = r->arena->allocate(n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r->in_arena = 0;
  if (!p || r->late)
    siglongjmp(r->jump, 1);
  return p;
}

void run_release(void* user, void* p) {
  auto* r = static_cast<Run*>(user);
  r->in_arena = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r->arena->release(p);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r->in_arena = 0;
  if (r->late)
    siglongjmp(r->jump, 1);
}

void* parse_main(void* arg) {
  Run* r = static_cast<Run*>(arg);
  t_run = r;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, budget_signal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // The parse thread's own processor time, told to this thread alone.
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = budget_signal();
  ev._sigev_un._tid = gettid();
  timer_t timer;
  if (timer_create(CLOCK_THREAD_CPUTIME_ID, &ev, &timer) != 0) {
    t_run = nullptr;
    return nullptr;
  }
  GumboOptions options = kGumboDefaultOptions;
  // No error list: each error would copy the stack of open elements.
  options.max_errors = 0;
  options.allocator = run_allocate;
  options.deallocator = run_release;
  options.userdata = r;
  if (sigsetjmp(r->jump, 1) == 0) {
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(r->cpu_ns / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(r->cpu_ns % 1'000'000'000);
    r->armed = 1;
    if (timer_settime(timer, 0, &at, nullptr) == 0)
      r->output = gumbo_parse_with_options(&options, r->html.data(), r->html.size());
    r->armed = 0;
  } else {
    r->output = nullptr;
  }
  r->armed = 0;
  timer_delete(timer);
  t_run = nullptr;
  return nullptr;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_time_up;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(budget_signal(), &sa, nullptr);
  });
}

} // namespace

struct ParsedPage::Impl {
  std::unique_ptr<Arena> arena;
  GumboOutput* output;
};

ParsedPage::ParsedPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ParsedPage::~ParsedPage() = default;
const GumboOutput& ParsedPage::output() const { return *impl_->output; }

ParseBudget parse_budget(size_t page_bytes) {
  return ParseBudget{8 * page_bytes + 16 * kMiB,
                     100'000'000LL + 500LL * static_cast<long long>(page_bytes)};
}

std::unique_ptr<ParsedPage> parse_html(std::string_view html, const ParseBudget& budget) {
  install_handler();
  // The parser recurses once a level of the tree (as it drops a subtree),
  // in a frame of some 32 bytes, and every level holds a node of more than
  // 128 bytes in the arena: a quarter of the budget as stack covers any
  // tree the rest can hold.
  const size_t stack = std::max<size_t>(budget.bytes / 4, 256 * 1024) & ~(kPage - 1);
  if (budget.bytes <= stack)
    return nullptr;
  auto arena = std::make_unique<Arena>(budget.bytes - stack);
  Run run{html, arena.get(), budget.cpu_ns, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return nullptr;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack) == 0 &&
                 pthread_create(&thread, &attr, parse_main, &run) == 0;
  pthread_attr_destroy(&attr);
  if (!started)
    return nullptr;
  pthread_join(thread, nullptr);
  if (!run.output)
    return nullptr;
  return std::make_unique<ParsedPage>(
      std::make_unique<ParsedPage::Impl>(ParsedPage::Impl{std::move(arena), run.output}));
}

} // namespace brenvo
