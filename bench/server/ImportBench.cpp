// The import readers against the files an attacker writes (not a test):
//
//   import_bench lines [MiB]      one line of each hostile kind (default 64 MiB),
//                                 read by the text and HTML readers
//   import_bench knownmet [MiB]   known.met files of a third of that size and of
//                                 that size (default 300 MiB) imported into a
//                                 catalogue, and the peak memory after each
//
// Every figure comes with its baseline from the same run: a plain scan of the
// same bytes (one pass that counts a byte), for the lines the reader on a line
// of as many ordinary links, for known.met the smaller file.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server/Catalogue.h"
#include "server/ImportReaders.h"
#include "server/Importer.h"

namespace {

using namespace kelvane::server;

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs: the machine is shared.
double BestSeconds(const std::function<void()>& run) {
  return std::min({Seconds(run), Seconds(run), Seconds(run)});
}

// One pass over the bytes, as cheap as a reader can be.
double PlainScan(const std::string& bytes) {
  std::size_t count = 0;
  const double seconds = BestSeconds([&] { count = std::count(bytes.begin(), bytes.end(), '|'); });
  if (count == 1)
    std::printf("(one bar)\n");  // keeps the count from being optimized away
  return seconds;
}

std::string Repeated(const std::string& piece, std::size_t size) {
  std::string line;
  line.reserve(size + piece.size());
  while (line.size() < size)
    line += piece;
  return line;
}

void Lines(std::size_t mebibytes) {
  const std::size_t size = mebibytes << 20;
  const std::string links = Repeated(
      "ed2k://|file|An.Ordinary.Name.2024.mkv|734003200|0123456789abcdef0123456789ABCDEF|/ ", size);
  struct Case {
    const char* name;
    std::string line;
    bool html;
  };
  const Case cases[] = {
      {"ordinary links (baseline), text", links, false},
      {"ordinary links (baseline), HTML", links, true},
      {"\"&\" repeated, HTML", std::string(size, '&'), true},
      {"\"&amp;\" repeated, HTML", Repeated("&amp;", size), true},
      {"\"ed2k://|file|\" repeated, text", Repeated("ed2k://|file|", size), false},
      {"\"ed2k://|file|\" repeated, HTML", Repeated("ed2k://|file|", size), true},
      {"\"ed2k://|file|a|1|\" repeated, text", Repeated("ed2k://|file|a|1|", size), false},
      {"whole links without an end, text",
       Repeated("ed2k://|file|a|1|0123456789abcdef0123456789ABCDEF|", size) + "\x01|/", false},
  };
  std::printf("one line of %zu MiB: the reader, a plain scan of the same bytes, their ratio\n",
              mebibytes);
  for (const Case& c : cases) {
    std::size_t entries = 0;
    std::size_t faults = 0;
    const double read = BestSeconds([&] {
      entries = faults = 0;
      ReadTextLine(
          c.line, c.html, 1, [&](NewEntry&&) { ++entries; },
          [&](std::size_t, const std::string&) { ++faults; });
    });
    const double plain = PlainScan(c.line);
    std::printf("  %-36s %7.2f s  plain %6.3f s  x%6.1f  (%zu links, %zu rejected)\n", c.name, read,
                plain, read / plain, entries, faults);
  }
}

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A known.met as a client that shares large files writes it: records of a
// name, a size and 100 part hashes each.
void WriteKnownMet(const std::string& path, std::size_t size) {
  constexpr int kParts = 100;
  const std::size_t record = 4 + 16 + 2 + kParts * 16 + 4 + 4 + 35 + 6;
  const std::size_t count = size / record;
  std::ofstream out(path, std::ios::binary);
  out << "\x0E" << Le(count, 4);
  std::string parts(kParts * 16, '\x5A');
  for (std::size_t i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "shared file number %012zu.mkv", i);
    std::string hash(16, '\0');
    for (int k = 0; k < 8; ++k)
      hash[k] = static_cast<char>((i >> (8 * k)) & 0xFF);
    out << Le(0, 4) << hash << Le(kParts, 2) << parts << Le(2, 4) << "\x82\x01"
        << Le(std::strlen(name), 2) << name << "\x83\x02" << Le(700000000, 4);
  }
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One file of `mebibytes` imported into a new catalogue in `dir`.
void ImportKnownMet(const std::filesystem::path& dir, std::size_t mebibytes) {
  const std::string path = (dir / ("known-" + std::to_string(mebibytes) + ".met")).string();
  WriteKnownMet(path, mebibytes << 20);
  const auto catalogue = OpenCatalogue((dir / ("c-" + std::to_string(mebibytes))).string());
  Importer importer(*catalogue);
  const double read = Seconds([&] {
    std::ifstream in(path, std::ios::binary);
    importer.Read(in, "known.met", "known.met");
    importer.Finish();
  });
  const double plain = Seconds([&] {
    std::ifstream in(path, std::ios::binary);
    std::string block(1u << 20, '\0');
    std::size_t bars = 0;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
      bars += static_cast<std::size_t>(std::count(block.begin(), block.begin() + in.gcount(), '|'));
    if (bars == 1)
      std::printf("(one bar)\n");
  });
  std::printf(
      "  %4zu MiB: import %6.2f s, a plain read of the file %5.2f s; %lld added, %lld "
      "rejected; peak memory so far %ld MB\n",
      mebibytes, read, plain, static_cast<long long>(importer.Added()),
      static_cast<long long>(importer.Rejected()), PeakKilobytes() / 1024);
  std::filesystem::remove(path);
}

void KnownMet(std::size_t mebibytes) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("import-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("known.met files imported into a catalogue (peak memory %ld MB at the start)\n",
              PeakKilobytes() / 1024);
  ImportKnownMet(dir, mebibytes / 3);
  ImportKnownMet(dir, mebibytes);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines") {
    Lines(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64);
  } else if (mode == "knownmet") {
    KnownMet(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300);
  } else {
    std::fprintf(stderr, "usage: import_bench lines [MiB] | knownmet [MiB]\n");
    return 2;
  }
  return 0;
}
