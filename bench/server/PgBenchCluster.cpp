// A throwaway PostgreSQL cluster for run-bench: starts it (as the tests do),
// makes the database "bench", prints its connection URI as the first line,
// and stops the cluster when standard input closes or on SIGTERM/SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "PostgresCluster.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  try {
    // A database server is given a fair share of memory for its cache, as
    // any installation does (the built-in 128 MB is for small machines).
    kelvane::testing::PostgresCluster cluster({"shared_buffers=1GB"});
    std::printf("%s\n", cluster.CreateDatabase("bench").c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_bench_cluster: %s\n", e.what());
    return 1;
  }
  return 0;
}
