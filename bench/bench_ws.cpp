// Round trip of an immediate command through the loopback host against a bare
// WebSocket echo on the same machine: same client, same frames, rounds taken
// in turn so drift of the machine hits both sides alike. The echo is a process
// of its own like the host, so the scheduler places both alike (in the
// client's process it would share the client's CPU and skip a cross-CPU wake).
//   bench_ws --echo                        serve the echo, print "listening PORT"
//   bench_ws URL ECHO_PORT [ROUNDS] [TRIPS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

void echo_server(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket sock(acceptor.get_executor());
    acceptor.accept(sock);
    std::thread([s = std::move(sock)]() mutable {
      try {
        websocket::stream<tcp::socket> ws(std::move(s));
        ws.accept();
        beast::flat_buffer buf;
        for (;;) {
          ws.read(buf);
          ws.text(true);
          ws.write(buf.data());
          buf.consume(buf.size());
        }
      } catch (...) {
      }
    }).detach();
  }
}

struct Client {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  Client(const std::string& port, const std::string& target) {
    tcp::resolver r(ioc);
    net::connect(ws.next_layer(), r.resolve("127.0.0.1", port));
    ws.handshake("127.0.0.1:" + port, target);
  }
  double round(int trips) {
    beast::flat_buffer buf;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < trips; ++i) {
      std::string msg = "{\"id\":" + std::to_string(i) +
                        ",\"cmd\":\"invoke\",\"name\":\"settings_get\",\"args\":{}}";
      ws.write(net::buffer(msg));
      ws.read(buf);
      buf.consume(buf.size());
    }
    auto d = std::chrono::steady_clock::now() - t0;
    return std::chrono::duration<double, std::micro>(d).count() / trips;
  }
};

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

int serve_echo() {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::printf("listening %u\n", unsigned(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  echo_server(acceptor);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--echo")
    return serve_echo();
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_ws --echo | bench_ws URL ECHO_PORT [ROUNDS] [TRIPS]\n");
    return 2;
  }
  std::string url = argv[1];
  std::string echo_port = argv[2];
  int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  int trips = argc > 4 ? std::atoi(argv[4]) : 300;
  // http://127.0.0.1:PORT/?token=TOKEN
  auto host_end = url.find(':', 7);
  auto port_end = url.find('/', host_end);
  std::string port = url.substr(host_end + 1, port_end - host_end - 1);
  std::string token = url.substr(url.find("token=") + 6);
  token = token.substr(0, token.find('&'));

  Client launcher(port, "/ws?token=" + token);
  Client echo(echo_port, "/");
  launcher.round(50); // warm-up
  echo.round(50);
  std::vector<double> a, b, ratio;
  for (int r = 0; r < rounds; ++r) {
    double x = launcher.round(trips);
    double y = echo.round(trips);
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(x / y);
  }
  auto line = [](const char* what, Spread s, const char* unit) {
    std::printf("%-24s %8.2f / %8.2f / %8.2f %s\n", what, s.min, s.median, s.max, unit);
  };
  std::printf("min / median / max over %d rounds of %d trips\n", rounds, trips);
  line("settings_get round trip", spread(a), "us");
  line("bare WebSocket echo", spread(b), "us");
  line("ratio launcher/echo", spread(ratio), "");
  std::fflush(stdout);
  std::_Exit(0);
}
