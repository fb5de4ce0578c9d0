// htmldump: prints what the HTML parser made of a page, as JSON lines.
//
//   htmldump [--method pmAll|pmTagsOnly|pmTextOnly] [--closing] [--events] [FILE]
//   htmldump [--method M] [--closing] [--events] --batch INDIR OUTDIR
//
// The input is read as UTF-8 (invalid sequences become U+FFFD, a byte-order
// mark is kept, line ends are left alone); without FILE it is read from
// standard input.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "HtmlDump.h"
#include "support/CodePage.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::cerr << "usage: htmldump [--method pmAll|pmTagsOnly|pmTextOnly] [--closing] [--events] "
               "[FILE]\n"
               "       htmldump [--method M] [--closing] [--events] --batch INDIR OUTDIR\n";
  return 2;
}

// Reads to end of stream. Only badbit counts as failure, so empty input gives an empty string and
// success.
bool ReadAll(std::istream& in, std::string& bytes) {
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadFile(const fs::path& path, std::string& bytes) {
  // Binary mode keeps CR LF and every other byte as it is for FromUtf8.
  std::ifstream in(path, std::ios::binary);
  return in && ReadAll(in, bytes);
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Dump(const std::string& bytes, const kelvane::THtmlDumpOptions& options) {
  return kelvane::DumpHtml(kelvane::FromUtf8(bytes), options);
}

int RunBatch(const fs::path& inDir, const fs::path& outDir,
             const kelvane::THtmlDumpOptions& options) {
  std::error_code error;
  // A failure here is not reported. The directory_iterator call below clears or replaces the
  // error, and each write into a missing OUTDIR then fails on its own.
  fs::create_directories(outDir, error);
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(inDir, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".html") {
      inputs.push_back(entry.path());
    }
  }
  if (error) {
    std::cerr << "htmldump: cannot read " << inDir << ": " << error.message() << "\n";
    return 1;
  }
  // Sorting fixes the processing and message order, whatever order the directory lists its entries
  // in.
  std::sort(inputs.begin(), inputs.end());
  int status = 0;
  for (const fs::path& input : inputs) {
    std::string bytes;
    // For example, INDIR/page.html becomes OUTDIR/page.jsonl. Two inputs never share a stem,
    // because only ".html" files are taken.
    fs::path output = outDir / input.stem();
    output += ".jsonl";
    // One failed file sets status 1, but the loop still converts the rest.
    if (!ReadFile(input, bytes) || !WriteFile(output, Dump(bytes, options))) {
      std::cerr << "htmldump: cannot convert " << input << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::THtmlDumpOptions options;
  std::vector<std::string> operands;
  bool batch = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    // When "--method" is the last argument, it falls through to the dash check below and prints
    // usage.
    if (arg == "--method" && k + 1 < argc) {
      if (!kelvane::ParseMethodFromName(argv[++k], options.Method)) {
        return Usage();
      }
    } else if (arg == "--closing") {
      options.IncludeClosingTags = true;
    } else if (arg == "--events") {
      options.Events = true;
    } else if (arg == "--batch") {
      batch = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      operands.push_back(arg);
    }
  }
  // Flags may appear anywhere. Batch mode needs exactly two operands, INDIR then OUTDIR.
  if (batch) {
    return operands.size() == 2 ? RunBatch(operands[0], operands[1], options) : Usage();
  }
  if (operands.size() > 1) {
    return Usage();
  }
  std::string bytes;
  if (operands.empty() ? !ReadAll(std::cin, bytes) : !ReadFile(operands[0], bytes)) {
    std::cerr << "htmldump: cannot read " << (operands.empty() ? "standard input" : operands[0])
              << "\n";
    return 1;
  }
  std::string out = Dump(bytes, options);
  // The bytes are written with fwrite, and the exit status is 1 if the final flush fails.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
