/*
 * Runs a private PostgreSQL server for tests. The constructor finds the server programs, makes a
 * temporary folder and runs initdb into its data subfolder through Spawn and WaitExit. Start then
 * launches postgres with its socket in that folder, and WaitReady returns once a ping succeeds.
 * server_ holds the running server's pid, or -1, and is the state that Stop, Start and WaitReady
 * share; Stop must reap the server before Start can launch it again. When the process runs as
 * root, each child runs as the user nobody, who also owns the folder, and the destructor stops the
 * server and deletes the folder.
 */
#include "PostgresCluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvane::testing {
namespace fs = std::filesystem;
namespace {

// This is both the superuser that initdb creates and the user that every connection URI names;
// with --auth=trust no password is asked for.
constexpr const char* kUser = "kelvane";

// The user the server runs as when we are root: "nobody".
struct RunAs {
  // True only when the effective uid is 0; Uid and Gid mean something only then.
  bool Switch = false;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// Throws when root has no nobody entry, because the server cannot be run as root.
RunAs Unprivileged() {
  RunAs as;
  if (geteuid() != 0)
    return as;
  const passwd* nobody = getpwnam("nobody");
  if (!nobody)
    throw std::runtime_error("running as root, and there is no user nobody to run PostgreSQL as");
  as.Switch = true;
  as.Uid = nobody->pw_uid;
  as.Gid = nobody->pw_gid;
  return as;
}

// Starts `argv` in `folder` with its output appended to `log`, as the
// unprivileged user if need be. With `dieWithUs`, the program gets SIGQUIT
// when this process ends (PostgreSQL's immediate shutdown).
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& log,
            bool dieWithUs) {
  // Resolved before the fork because getpwnam may allocate, which the child must not do.
  const RunAs as = Unprivileged();
  // Everything the child needs is made before the fork.
  const std::string home = "HOME=" + folder.string();
  // execve wants arrays of char*; the strings live in home and argv, which the child's copy of
  // memory keeps until exec.
  std::vector<char*> environment = {const_cast<char*>(home.c_str()),
                                    const_cast<char*>("LC_ALL=C"),
                                    const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Kept so that, after PR_SET_PDEATHSIG, the child can tell whether the parent had already died
  // and the child was reparented.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child > 0)
    return child;
  // The child: only async-signal-safe calls from here on.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    // The file was created by root here; this hands it to the unprivileged user, as the rest of
    // the folder is.
    if (as.Switch && fchown(out, as.Uid, as.Gid) != 0)
      _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }
  // stdin comes from /dev/null, so the server never reads the test's own input.
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) {
    dup2(in, 0);
    close(in);
  }
  if (as.Switch) {
    // Order matters: supplementary groups and the gid can be dropped only while still root, so
    // setuid comes last.
    if (setgroups(0, nullptr) != 0 || setgid(as.Gid) != 0 || setuid(as.Uid) != 0)
      _exit(126);
  }
  // Set after the change of user, which clears it.
  if (dieWithUs && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent))
    _exit(126);
  // Relative paths such as -D data resolve against this folder.
  if (chdir(folder.c_str()) != 0)
    _exit(126);
  // args[0] must be a full path, because execve does no PATH search.
  execve(args[0], args.data(), environment.data());
  // Exec failure gives 127 and the setup failures above give 126, so the two show apart in
  // WaitExit's result.
  _exit(127);
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  // Signals map as a shell maps them: a child killed by SIGKILL (9) gives 128 + 9 = 137. The
  // result is -1 only when waitpid fails with something other than EINTR.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

fs::path PostgresCluster::ServerPrograms() {
  // A set, non-empty variable wins outright: a folder without initdb gives an empty path, with no
  // fallback to the search below.
  if (const char* given = std::getenv("KELVANE_PG_BINDIR"); given && *given)
    return fs::exists(fs::path(given) / "initdb") ? fs::path(given) : fs::path();
  // Debian keeps each major version's server programs in a folder of its own.
  fs::path best;
  int bestVersion = 0;
  std::error_code error;
  for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const fs::path bin = version.path() / "bin";
    // atoi turns a folder named 16 into 16 and a non-numeric name into 0, which never beats
    // bestVersion. A missing /usr/lib/postgresql only sets error and leaves the loop empty.
    const int number = std::atoi(version.path().filename().c_str());
    if (number > bestVersion && fs::exists(bin / "initdb") && fs::exists(bin / "postgres")) {
      best = bin;
      bestVersion = number;
    }
  }
  return best;
}

PostgresCluster::PostgresCluster(std::vector<std::string> settings)
    : programs_(ServerPrograms()), settings_(std::move(settings)) {
  if (programs_.empty())
    throw std::runtime_error("PostgreSQL's server programs are not installed");
  // mkdtemp replaces the six X's in place, so pattern becomes the new folder's name.
  std::string pattern = (fs::temp_directory_path() / "kelvane-pg-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;
  const RunAs as = Unprivileged();
  // initdb runs as nobody and must be able to create data inside the folder.
  if (as.Switch && chown(folder_.c_str(), as.Uid, as.Gid) != 0)
    throw std::runtime_error("cannot hand the cluster's folder to nobody");
  // -N skips initdb's syncs to disk.
  const int status = WaitExit(Spawn({(programs_ / "initdb").string(), "-D", "data", "-U", kUser,
                                     "--auth=trust", "-E", "UTF8", "--locale=C", "-N"},
                                    folder_, folder_ / "initdb.log", false));
  if (status != 0) {
    std::ifstream log(folder_ / "initdb.log");
    std::stringstream text;
    text << log.rdbuf();
    // The folder is removed only after its log is read, because the message carries initdb's
    // output.
    fs::remove_all(folder_);
    throw std::runtime_error("initdb failed (" + std::to_string(status) + "): " + text.str());
  }
  try {
    Start();
  } catch (...) {
    fs::remove_all(folder_);
    throw;
  }
}

PostgresCluster::~PostgresCluster() {
  Stop();
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(folder_, ignored);
}

void PostgresCluster::Start() {
  // When the server is already running, Start does nothing.
  if (server_ > 0)
    return;
  // An empty listen_addresses turns TCP off, and -k puts the socket in folder_. The three
  // durability settings are off.
  std::vector<std::string> argv = {(programs_ / "postgres").string(), "-D", "data", "-k",
                                   folder_.string(), "-c", "listen_addresses=", "-c", "fsync=off",
                                   "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
                                   "-c", "max_connections=120"};
  // The caller's settings come after the fixed ones, each as its own -c pair.
  for (const auto& setting : settings_) {
    argv.push_back("-c");
    argv.push_back(setting);
  }
  // With dieWithUs set, the server gets SIGQUIT if this process dies before Stop.
  server_ = Spawn(argv, folder_, folder_ / "postgres.log", true);
  WaitReady();
}

void PostgresCluster::Stop() {
  if (server_ <= 0)
    return;
  // The wait is bounded: 600 polls of 50 ms give the fast shutdown 30 s before SIGQUIT forces an
  // immediate one.
  kill(server_, SIGINT);  // fast shutdown
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // -1 lets Start launch again and turns later Stop calls into no-ops.
      server_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(server_, SIGQUIT);
  WaitExit(server_);
  server_ = -1;
}

std::string PostgresCluster::Uri(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + folder_.string() + "&user=" + kUser;
}

std::string PostgresCluster::CreateDatabase(const std::string& name) {
  // Connects to the postgres database that initdb creates, since CREATE DATABASE needs a
  // connection to an existing database.
  PGconn* conn = PQconnectdb(Uri("postgres").c_str());
  std::string error;
  // The error is kept and thrown only after PQfinish, so the connection is released on every path.
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, ("CREATE DATABASE \"" + name + "\"").c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK)
      error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  if (!error.empty())
    throw std::runtime_error("cannot create database " + name + ": " + error);
  return Uri(name);
}

void PostgresCluster::WaitReady() {
  const std::string uri = Uri("postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PQping(uri.c_str()) == PQPING_OK)
      return;
    int status = 0;
    // A server that exits during startup is reaped here; resetting server_ keeps Stop from
    // signalling a pid that was already collected.
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("PostgreSQL did not start: " + LogTail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("PostgreSQL did not get ready within 60 s: " + LogTail());
}

std::string PostgresCluster::LogTail() const {
  std::ifstream log(folder_ / "postgres.log");
  std::stringstream text;
  text << log.rdbuf();
  const std::string all = text.str();
  // Only the last 2000 bytes are returned: a 5000-byte log yields bytes 3000 to 4999.
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace kelvane::testing
