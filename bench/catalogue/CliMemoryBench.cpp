// Peak memory of kelvane-cli for one catalogue answer of close to 32 MiB,
// the body cap, served by the local fixture service. The program runs as a
// child, its output thrown away; its peak resident size comes from the
// kernel's account of the child.
//   catalogue_cli_memory [PROGRAM] [RUNS]
// PROGRAM defaults to the kelvane-cli of this build, so that an older build
// can be measured with the same answer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CatalogueService.h"
#include "support/HttpClient.h"

namespace {

// Resources as the service sends them, in a mix of Chinese and ASCII text,
// up to just under the body cap.
std::string Answer(std::size_t limit, int& count) {
  std::string json = "[";
  count = 0;
  for (;;) {
    const std::string n = std::to_string(count);
    std::string item = std::string(count == 0 ? "" : ",") +
                       R"({"DIT_NAME":"纪录片 Documentary 第)" + n +
                       R"(集 1080p","DIT_ED2K":"ed2k://|file|Documentary.)" + n +
                       R"(.1080p.mkv|1468006400|0123456789ABCDEF0123456789ABCDEF|/","DIT_SIZE":")" +
                       std::to_string(1000000LL * (count + 1)) + "\"}";
    if (json.size() + item.size() + 1 > limit)
      break;
    json += item;
    ++count;
  }
  return json + "]";
}

struct Outcome {
  int status = -1;
  long peakKiB = 0;
  long lines = 0;
};

Outcome RunCli(const std::string& program, const std::string& serviceUrl) {
  int out[2];
  if (pipe(out) != 0)
    std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("KELVANE_SERVICE_URL", serviceUrl.c_str(), 1);
    setenv("KELVANE_SITE_URL", serviceUrl.c_str(), 1);
    execl(program.c_str(), program.c_str(), "search", "纪录片", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Outcome outcome;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    outcome.lines += std::count(buffer, buffer + n, '\n');
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 && argv[1][0] != 0 ? argv[1] : KELVANE_CLI_PATH;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  kelvane::fixtures::CatalogueService service;

  // The program's own size, with an answer of one resource.
  service.SetSearchAnswer({200,
                           kelvane::fixtures::CatalogueJson({{"x", "ed2k://|file|x|1|A|/", "1"}}),
                           "application/json"});
  const Outcome small = RunCli(program, service.BaseUrl());

  int count = 0;
  const std::string body = Answer(kelvane::kMaxBodyBytes - 64, count);
  service.SetSearchAnswer({200, body, "application/json"});
  std::vector<long> peaks;
  for (int i = 0; i < runs; ++i) {
    const Outcome big = RunCli(program, service.BaseUrl());
    std::printf("run %d: status %d, %ld lines, peak %.1f MB\n", i + 1, big.status, big.lines,
                big.peakKiB / 1024.0);
    if (big.status != 0 || big.lines != count) {
      std::fprintf(stderr, "expected status 0 and %d lines\n", count);
      return 1;
    }
    peaks.push_back(big.peakKiB);
  }
  std::sort(peaks.begin(), peaks.end());
  const double bodyMB = body.size() / 1048576.0;
  const double peakMB = peaks[peaks.size() / 2] / 1024.0;
  std::printf(
      "body %.1f MiB (%d resources); one resource: peak %.1f MB; median peak %.1f MB = %.2f x "
      "the body\n",
      bodyMB, count, small.peakKiB / 1024.0, peakMB, peakMB / bodyMB);
  return 0;
}
