// Linked into every test program: the fixture servers on 127.0.0.1 are
// reached directly, also on a machine whose environment names a proxy
// (http_proxy and friends are honoured by the HTTP client). 127.0.0.1 and
// localhost are added to no_proxy before any test runs; child processes
// inherit it. Tests of the proxy support set their own.
#include <stdlib.h>

#include <string>

namespace {

void AddLocalHosts(const char* name) {
  const char* value = ::getenv(name);
  std::string list = value != nullptr ? value : "";
  if (!list.empty()) {
    list += ",";
  }
  list += "127.0.0.1,localhost";
  ::setenv(name, list.c_str(), 1);
}

[[maybe_unused]] const bool kLocalHostsDirect = [] {
  AddLocalHosts("no_proxy");
  AddLocalHosts("NO_PROXY");
  return true;
}();

}  // namespace
