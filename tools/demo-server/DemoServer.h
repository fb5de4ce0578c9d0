// The demo catalogue service and the demo index site on one local server.
#pragma once

#include <httplib.h>

#include "DemoSamples.h"

namespace kelvane::demo {

// Binds the routes of the service ("/KelvaneSearch", "/Tongji") and of the
// site ("/", "/s.php", "/r/N.html") to `server`. `samples` must outlive it.
void AddDemoRoutes(httplib::Server& server, const DemoSamples& samples);

}  // namespace kelvane::demo
