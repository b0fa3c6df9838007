#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/linux/internal.h"
#include "platform/process.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A forwarded start is an argument list and a folder; anything near this size
// is not one.
constexpr size_t kMaxMessage = 1 << 20;
// The holder may still be between taking the lock and listening.
constexpr auto kConnectWindow = 3s;
constexpr auto kRetryPause = 50ms;
// How long the holder listens to one peer, and a peer waits for its answer.
constexpr auto kReadWindow = 5s;
constexpr auto kAckWindow = 10s;
constexpr char kAck[] = "ok";

std::mutex g_mutex;
std::string g_dir_override;
std::optional<uid_t> g_peer_uid;

uid_t expected_peer_uid() {
  std::lock_guard lock(g_mutex);
  return g_peer_uid.value_or(getuid());
}

brenvo::Error fail(const std::string& what, int e) {
  return brenvo::err(what + ": " + sys_error_text(e));
}

// A folder in a shared place such as /tmp may have been planted by someone
// else: only a real folder of ours that nobody else can enter will do.
brenvo::Status ensure_private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have narrowed the mode below what we check for.
    if (chmod(dir.c_str(), 0700) != 0)
      return fail("Не удалось настроить папку " + dir, errno);
  } else if (errno != EEXIST) {
    return fail("Не удалось создать папку " + dir, errno);
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0)
    return fail("Не удалось проверить папку " + dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0777) != 0700)
    return brenvo::err("Папка " + dir +
                       " небезопасна: она должна принадлежать пользователю и иметь права 0700");
  return {};
}

bool usable_xdg_runtime_dir(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0 && access(dir.c_str(), W_OK | X_OK) == 0;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is readable; false on timeout, error or (with wake_fd) a stop request.
bool wait_readable(int fd, int wake_fd, Clock::time_point deadline) {
  for (;;) {
    int ms = remaining_ms(deadline);
    if (ms == 0)
      return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, ms);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    if (wake_fd >= 0 && fds[1].revents)
      return false;
    return fds[0].revents != 0;
  }
}

// Reads until the peer ends its side; none past the deadline or the size limit.
std::optional<std::string> read_all(int fd, int wake_fd, Clock::time_point deadline, size_t limit) {
  std::string data;
  char buf[4096];
  for (;;) {
    if (!wait_readable(fd, wake_fd, deadline))
      return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      return data;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit)
      return std::nullopt;
  }
}

bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

struct Message {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json j = {{"args", args}, {"cwd", cwd}};
  // Arguments are bytes on Linux; a stray invalid sequence must not stop the handover.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Message> decode(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object())
    return std::nullopt;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  Message m;
  for (const auto& a : *args) {
    if (!a.is_string())
      return std::nullopt;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = cwd->get<std::string>();
  return m;
}

// Everything the listening thread uses; it shares ownership, so the guard may
// even be dropped from inside the handler.
struct Holder {
  int lock_fd = -1;
  int listen_fd = -1;
  int wake_fd = -1;
  std::string sock_path;
  SingleInstanceGuard::Handler handler;

  ~Holder() {
    // Removed while the lock is still ours, so it never takes a successor's socket.
    if (listen_fd >= 0) {
      unlink(sock_path.c_str());
      close(listen_fd);
    }
    if (wake_fd >= 0)
      close(wake_fd);
    if (lock_fd >= 0)
      close(lock_fd);
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 || fds[1].revents)
        return;
      if (fds[0].revents & (POLLERR | POLLNVAL))
        return;
      int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: pause instead of spinning on the pending peer.
          pollfd w = {wake_fd, POLLIN, 0};
          if (poll(&w, 1, 100) > 0)
            return;
        }
        continue;
      }
      std::optional<Message> msg = listen_to(conn);
      close(conn); // the peer may end as soon as it has the answer
      if (msg) {
        try {
          handler(std::move(msg->args), std::move(msg->cwd));
        } catch (...) {
          // A failing handler must not end the guard for later starts.
        }
      }
    }
  }

  std::optional<Message> listen_to(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != expected_peer_uid())
      return std::nullopt;
    auto data = read_all(conn, wake_fd, Clock::now() + kReadWindow, kMaxMessage);
    if (!data)
      return std::nullopt;
    auto msg = decode(*data);
    if (msg)
      send_all(conn, kAck);
    return msg;
  }
};

class LinuxGuard final : public SingleInstanceGuard {
public:
  LinuxGuard(std::shared_ptr<Holder> holder, std::thread thread)
      : holder_(std::move(holder)), thread_(std::move(thread)) {}

  ~LinuxGuard() override {
    uint64_t one = 1;
    while (write(holder_->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // dropped by its own handler: the thread ends after it returns
      else
        thread_.join();
    }
  }

private:
  std::shared_ptr<Holder> holder_;
  std::thread thread_;
};

brenvo::Result<std::unique_ptr<SingleInstanceGuard>>
become_holder(int lock_fd, const std::string& sock_path, SingleInstanceGuard::Handler handler) {
  auto holder = std::make_shared<Holder>();
  holder->lock_fd = lock_fd;
  holder->sock_path = sock_path;
  holder->handler = std::move(handler);

  sockaddr_un addr;
  make_address(sock_path, addr); // length checked by the caller
  // A socket left by a holder that crashed; we hold the lock, so no one uses it.
  if (unlink(sock_path.c_str()) != 0 && errno != ENOENT)
    return fail("Не удалось удалить старый сокет " + sock_path, errno);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return fail("Не удалось создать сокет", errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(fd);
    return fail("Не удалось открыть сокет " + sock_path, e);
  }
  holder->listen_fd = fd; // from here the destructor removes the socket file
  if (listen(fd, 16) != 0)
    return fail("Не удалось открыть сокет " + sock_path, errno);
  holder->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (holder->wake_fd < 0)
    return fail("Не удалось создать событие", errno);

  std::thread thread;
  try {
    thread = std::thread([holder] { holder->run(); });
  } catch (const std::system_error& e) {
    return fail("Не удалось запустить поток", e.code().value());
  }
  return std::unique_ptr<SingleInstanceGuard>(new LinuxGuard(std::move(holder), std::move(thread)));
}

enum class Forward { Delivered, Unreachable, Refused };

Forward try_forward(const std::string& sock_path, const std::string& payload, int& last_errno) {
  sockaddr_un addr;
  make_address(sock_path, addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_errno = errno;
    return Forward::Unreachable;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    last_errno = errno;
    close(fd);
    return Forward::Unreachable;
  }
  // A holder stuck in its handler must not hang this start for ever.
  timeval tv{static_cast<time_t>(std::chrono::seconds(kAckWindow).count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool sent = send_all(fd, payload) && shutdown(fd, SHUT_WR) == 0;
  std::optional<std::string> answer;
  if (sent)
    answer = read_all(fd, -1, Clock::now() + kAckWindow, sizeof kAck);
  close(fd);
  return answer && *answer == kAck ? Forward::Delivered : Forward::Refused;
}

} // namespace

brenvo::Result<std::string> runtime_dir() {
  std::string dir;
  {
    std::lock_guard lock(g_mutex);
    dir = g_dir_override;
  }
  if (dir.empty()) {
    if (auto xdg = detail::env_absolute("XDG_RUNTIME_DIR"); xdg && usable_xdg_runtime_dir(*xdg))
      return *xdg;
    dir = "/tmp/brenvo-" + std::to_string(getuid());
  }
  if (auto st = ensure_private_dir(dir); !st)
    return brenvo::err(st.error());
  return dir;
}

bool single_instance_wait_free(const std::string& app_id, std::chrono::milliseconds limit) {
  auto dir = runtime_dir();
  if (!dir || app_id.empty() || app_id.find('/') != std::string::npos)
    return true; // no guard can be held there either
  const std::string lock_path = *dir + (dir->back() == '/' ? "" : "/") + app_id + ".lock";
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return true;
  const auto deadline = Clock::now() + limit;
  bool free = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
      free = true;
      break;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(50ms);
  }
  close(fd);
  return free;
}

brenvo::Result<SingleInstanceOutcome>
single_instance_acquire(const std::string& app_id, const std::vector<std::string>& args,
                        const std::string& cwd, SingleInstanceGuard::Handler on_message) {
  if (app_id.empty() || app_id.find('/') != std::string::npos || app_id == "." || app_id == "..")
    return brenvo::err("Недопустимый идентификатор приложения: " + app_id);
  auto dir = runtime_dir();
  if (!dir)
    return brenvo::err(dir.error());
  std::string base = *dir;
  if (base.back() != '/')
    base += '/';
  const std::string lock_path = base + app_id + ".lock";
  const std::string sock_path = base + app_id + ".sock";
  sockaddr_un probe;
  if (!make_address(sock_path, probe))
    return brenvo::err("Слишком длинный путь сокета: " + sock_path);

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0)
    return fail("Не удалось открыть " + lock_path, errno);

  const std::string payload = encode(args, cwd);
  const auto deadline = Clock::now() + kConnectWindow;
  int last_errno = 0;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto guard = become_holder(lock_fd, sock_path, std::move(on_message));
      if (!guard)
        return brenvo::err(guard.error()); // the holder closed the lock
      SingleInstanceOutcome out;
      out.guard = std::move(*guard);
      return out;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int e = errno;
      close(lock_fd);
      return fail("Не удалось заблокировать " + lock_path, e);
    }
    switch (try_forward(sock_path, payload, last_errno)) {
    case Forward::Delivered: {
      close(lock_fd);
      SingleInstanceOutcome out;
      out.forwarded = true;
      return out;
    }
    case Forward::Refused:
      close(lock_fd);
      return brenvo::err("Запущенный экземпляр не принял аргументы");
    case Forward::Unreachable:
      break;
    }
    if (Clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(kRetryPause);
  }
  close(lock_fd);
  return fail("Не удалось связаться с запущенным экземпляром", last_errno);
}

void set_runtime_dir_override(std::string dir) {
  std::lock_guard lock(g_mutex);
  g_dir_override = std::move(dir);
}

void set_peer_uid_override(std::optional<unsigned> uid) {
  std::lock_guard lock(g_mutex);
  g_peer_uid = uid ? std::optional<uid_t>(static_cast<uid_t>(*uid)) : std::nullopt;
}

} // namespace platform
