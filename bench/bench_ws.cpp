// Round trip of an immediate command through the loopback host against a bare
// WebSocket echo on the same machine: same client, same frames, rounds taken
// in turn so drift of the machine hits both sides alike.
//   bench_ws URL [ROUNDS] [TRIPS]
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ws URL [ROUNDS] [TRIPS]\n");
    return 2;
  }
  std::string url = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  int trips = argc > 3 ? std::atoi(argv[3]) : 300;
  // http://127.0.0.1:PORT/?token=TOKEN
  auto host_end = url.find(':', 7);
  auto port_end = url.find('/', host_end);
  std::string port = url.substr(host_end + 1, port_end - host_end - 1);
  std::string token = url.substr(url.find("token=") + 6);
  token = token.substr(0, token.find('&'));

  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::string echo_port = std::to_string(acceptor.local_endpoint().port());
  std::thread(echo_server, std::ref(acceptor)).detach();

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
  std::printf("settings_get round trip  %8.1f us (median of %d rounds x %d)\n", median(a), rounds,
              trips);
  std::printf("bare WebSocket echo      %8.1f us\n", median(b));
  std::printf("ratio launcher/echo      %8.2f\n", median(ratio));
  std::fflush(stdout);
  std::_Exit(0);
}
