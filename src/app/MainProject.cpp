// Kelvane: finds ed2k download links, from our catalogue service or from an
// index site, and hands them to the clipboard or the download manager.

#include "app/MainFormUnit.h"
#include "app/kit/Application.h"
#include "core/UnitGlobalVars.h"

int main(int argc, char** argv) {
  // ResultList, the shared list of power-search results, is a global that
  // exists before main runs.
  kelvane::kit::TApplication Application(argc, argv);
  auto* MainForm = new kelvane::TMainForm();
  MainForm->show();
  const int exitCode = Application.Run();
  kelvane::EndMainProject(exitCode);
  delete MainForm;
  return exitCode;
}
