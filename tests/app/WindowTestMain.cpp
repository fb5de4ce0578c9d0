// Runs the window tests inside one real Qt application on the offscreen
// platform. No test may reach the outside network: every address the
// program knows points at a local port where nothing listens, until a test
// points it at a fixture server of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HttpFixture.h"
#include "WindowFixture.h"
#include "app/kit/Application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string nowhere = kelvane::fixtures::RefusingUrl();
  setenv("KELVANE_SERVICE_URL", nowhere.c_str(), 1);
  setenv("KELVANE_SITE_URL", (nowhere + "/").c_str(), 1);
  setenv("KELVANE_FORUM_URL", "http://forum.invalid/", 1);
  kelvane::testing::PointServicesAt(nowhere);

  kelvane::kit::TApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
