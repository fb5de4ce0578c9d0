#include "server/Importer.h"

#include "server/ImportReaders.h"

namespace kelvane::server {
namespace {

constexpr std::size_t kBlock = 1u << 20;

}  // namespace

Importer::Importer(Catalogue& catalogue, std::size_t batchSize)
    : catalogue_(catalogue), batchSize_(batchSize == 0 ? 1 : batchSize) {
  batch_.reserve(batchSize_);
}

void Importer::Add(NewEntry&& entry) {
  batch_.push_back(std::move(entry));
  if (batch_.size() >= batchSize_)
    Commit();
}

Importer::~Importer() {
  if (adding_.valid())
    adding_.wait();
}

void Importer::Flush() {
  Commit();
  Settle();
}

void Importer::Finish() {
  Flush();
  if (begun_)
    catalogue_.EndBulkAdd();
  begun_ = false;
}

void Importer::Settle() {
  if (!adding_.valid())
    return;
  const AddCounts counts = adding_.get();
  added_ += counts.Added;
  present_ += counts.Present;
}

void Importer::Commit() {
  if (batch_.empty())
    return;
  Settle();
  const bool begin = !begun_;
  begun_ = true;
  adding_ = std::async(std::launch::async, [this, begin, batch = std::move(batch_)] {
    if (begin)
      catalogue_.BeginBulkAdd();
    return catalogue_.AddBatch(batch);
  });
  batch_ = std::vector<NewEntry>();
  batch_.reserve(batchSize_);
}

void Importer::Reject(const std::string& where, const std::string& reason) {
  ++rejected_;
  if (rejections_.size() < kKeptRejections)
    rejections_.push_back(where + ": " + reason);
}

void Importer::Read(std::istream& in, const std::string& label, const std::string& fileName,
                    const std::function<void(std::uint64_t)>& progress) {
  std::string buffer(kBlock, '\0');
  std::uint64_t total = 0;
  auto readBlock = [&]() -> std::string_view {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (progress)
      progress(total);
    return std::string_view(buffer.data(), got);
  };
  const EntrySink onEntry = [this](NewEntry&& entry) { Add(std::move(entry)); };

  std::string_view block = readBlock();
  const SourceKind kind = SniffKind(fileName, block.substr(0, 4096));
  if (kind == SourceKind::kKnownMet || kind == SourceKind::kBinaryCollection) {
    std::string bytes(block);
    while (!(block = readBlock()).empty())
      bytes.append(block);
    const FaultSink onFault = [&](std::size_t record, const std::string& reason) {
      Reject(label + (record == 0 ? std::string() : ":" + std::to_string(record)), reason);
    };
    if (kind == SourceKind::kKnownMet)
      ReadKnownMet(bytes, onEntry, onFault);
    else
      ReadBinaryCollection(bytes, onEntry, onFault);
    return;
  }

  const bool html = kind == SourceKind::kHtml;
  std::size_t lineNumber = 0;
  const FaultSink onFault = [&](std::size_t line, const std::string& reason) {
    Reject(label + ":" + std::to_string(line), reason);
  };
  std::string pending;  // the start of a line that continues in the next block
  bool overlong = false;
  auto line = [&](std::string_view text) {
    ++lineNumber;
    if (overlong) {
      overlong = false;
      Reject(label + ":" + std::to_string(lineNumber), "line longer than 64 MiB");
      return;
    }
    if (!text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    ReadTextLine(text, html, lineNumber, onEntry, onFault);
  };
  while (!block.empty()) {
    size_t start = 0;
    while (true) {
      const size_t newline = block.find('\n', start);
      if (newline == std::string_view::npos)
        break;
      if (pending.empty()) {
        line(block.substr(start, newline - start));
      } else {
        pending.append(block.substr(start, newline - start));
        line(pending);
        pending.clear();
      }
      start = newline + 1;
    }
    if (!overlong) {
      pending.append(block.substr(start));
      if (pending.size() > kMaxLine) {
        overlong = true;
        pending.clear();
        pending.shrink_to_fit();
      }
    }
    block = readBlock();
  }
  if (!pending.empty() || overlong)
    line(pending);
}

}  // namespace kelvane::server
