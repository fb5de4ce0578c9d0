// A throwaway PostgreSQL cluster for tests and benchmarks: initdb into a
// fresh temporary folder, the server listening only on a socket in that
// folder (no TCP at all), run as an unprivileged user when the caller is
// root (the server refuses to run as root), stopped and removed at the end.
// If the caller dies, the server gets SIGQUIT (parent-death signal) and
// shuts down at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::testing {

class PostgresCluster {
 public:
  // The folder holding initdb and postgres, or empty when PostgreSQL's
  // server programs are not installed.
  static std::filesystem::path ServerPrograms();

  // Creates and starts the cluster; throws std::runtime_error (with the end
  // of the server's log) when it cannot.
  // `settings` are more server settings ("name=value").
  explicit PostgresCluster(std::vector<std::string> settings = {});
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new, empty database; gives its connection URI.
  std::string CreateDatabase(const std::string& name);
  std::string Uri(const std::string& database) const;

  // Stops the server (fast shutdown: connections are told and closed) and
  // starts it again on the same folder, as a restart of the database does.
  void Stop();
  void Start();

 private:
  void WaitReady();
  std::string LogTail() const;

  std::filesystem::path folder_;
  std::filesystem::path programs_;
  std::vector<std::string> settings_;
  pid_t server_ = -1;
};

}  // namespace kelvane::testing
