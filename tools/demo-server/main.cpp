// kelvane-demo-server: a local stand-in for our catalogue service and for the
// ed2k index site, answering from made-up sample data, so that the window and
// the command line can be tried without the outside network.
#include <cstdio>
#include <exception>
#include <string>

#include <httplib.h>
#include <CLI/CLI.hpp>

#include "DemoSamples.h"
#include "DemoServer.h"

namespace {

constexpr const char* kHost = "127.0.0.1";

struct Options {
  int port = 0;
  std::string samples = KELVANE_DEMO_SAMPLES_DIR;
};

int Serve(const Options& options) {
  const auto samples = kelvane::demo::DemoSamples::Load(options.samples);
  httplib::Server server;
  kelvane::demo::AddDemoRoutes(server, samples);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
  } else if (!server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "kelvane-demo-server: 无法监听端口 %d (cannot listen on port %d)\n",
                 options.port, options.port);
    return 1;
  }
  // The one line on standard output: scripts read the address from it.
  std::printf("http://%s:%d\n", kHost, port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Kelvane 示例服务器：本地的目录搜索服务与索引站点，数据均为虚构示例。\n"
      "Kelvane demo server: a local catalogue service and index site answering from made-up "
      "samples."};
  app.add_option("--port", options.port, "端口，0 表示任选空闲端口 (port; 0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--samples", options.samples, "示例数据目录 (folder of the sample data)")
      ->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);
  try {
    return Serve(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-demo-server: 无法启动 (cannot start): %s\n", e.what());
    return 1;
  }
}
