// kelvane-cli: the catalogue search, the power search and the link fetch from
// a terminal or a script, on the same workers and messages as the window.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "Console.h"
#include "ConsoleReceiver.h"
#include "Interrupts.h"
#include "Searches.h"
#include "support/HttpClient.h"
#include "support/Settings.h"

namespace {

int Run(int argc, char** argv, kelvane::cli::Console& console) {
  // What was wrong with the settings file, once, before anything else.
  if (const std::string report = kelvane::config::TakeSettingsReport(); !report.empty())
    console.Report(report);
  const auto commandLine = kelvane::cli::ParseCommandLine(argc, argv, console);
  if (commandLine.ExitNow)
    return *commandLine.ExitNow;
  if (commandLine.MaxTime)
    kelvane::cli::LimitRunTime(std::chrono::duration<double>(*commandLine.MaxTime));
  if (commandLine.Link)
    return kelvane::cli::RunLinkFetch(*commandLine.Link, console);
  if (commandLine.Search->Power)
    return kelvane::cli::RunPowerSearch(*commandLine.Search, console);
  return kelvane::cli::RunCatalogueSearch(*commandLine.Search, console);
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes are shown with the user's decimal separator, as the window does.
  std::setlocale(LC_ALL, "");
  kelvane::cli::WatchInterrupts();
  {
    // The HTTP library sets itself up on first use, keeping some state per
    // thread. Done here, that state belongs to the main thread, which lives
    // to the end; done by a worker, it is freed by the worker's thread exit,
    // which can still be under way when the program ends.
    kelvane::HttpClient setUp;
  }
  kelvane::cli::Console console;
  const int status = Run(argc, argv, console);
  kelvane::cli::FinishRun();
  if (!kelvane::cli::StopWorkers()) {
    // A worker still runs and may still touch the shared result list: leave
    // without the exit handlers that would free it under the worker.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
