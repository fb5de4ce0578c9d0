// Writes everything a parse produced as JSON lines, in the fixed dump format
// that lets two parses be compared line by line.
#pragma once

#include <string>

#include "html/HtmlParser.h"

namespace kelvane {

struct THtmlDumpOptions {
  TclHtmlParseMethod Method = pmTagsOnly;
  bool IncludeClosingTags = false;
  bool Events = false;
};

// Parses AHtml with the given settings and returns the dump, one JSON object
// per line, each line ending in "\n".
std::string DumpHtml(std::u16string AHtml, const THtmlDumpOptions& AOptions);

// The name the dump uses for a parse method ("pmAll", ...); false for others.
bool ParseMethodFromName(const std::string& AName, TclHtmlParseMethod& AMethod);

}  // namespace kelvane
