// The subcommands of kelvane-server, one file each; main.cpp reads the
// options and calls one of them. Each gives the program's exit status.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::server::program {

struct ServeOptions {
  std::string Db;
  std::string Listen;  // HOST:PORT, empty for the default
  std::int64_t MaxResults = 100;
  int MaxConnectionsPerAddress = 64;
};

int Serve(const ServeOptions& options);
int Import(const std::string& db, const std::vector<std::string>& files);
int Remove(const std::string& db, const std::vector<std::string>& hashes);
int Stats(const std::string& db);
int Export(const std::string& db);

// The signals that stop `serve`: blocked in every thread from the start of
// the program, so that one thread of `serve` can wait for them.
sigset_t StopSignals();

}  // namespace kelvane::server::program
