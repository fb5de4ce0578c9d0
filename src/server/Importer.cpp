/*
 * Moves one source at a time into a catalogue. Read fills the first block and lets SniffKind pick
 * a reader: binary sources go through a BlockSource, and text goes line by line to ReadTextLine.
 * Every entry a reader gives goes to Add, which fills batch_, and a full batch goes to Commit.
 * Commit first settles the previous batch's future, so batches reach the catalogue one at a time
 * and in order, and a batch's error comes out of the next Commit or Flush. Finish ends a good
 * import, and Abandon follows a failed one.
 */
#include "server/Importer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/ImportReaders.h"

namespace kelvane::server {
namespace {

constexpr std::size_t kBlock = 1u << 20;

// A binary source read a block at a time: what it holds is at most a block
// and one tag's string, whatever the size of the file.
class BlockSource final : public ByteSource {
 public:
  // `first` is the block read already; `next` gives the following ones,
  // empty at the end.
  BlockSource(std::string_view first, std::function<std::string_view()> next)
      : held_(first), next_(std::move(next)) {}

  // Moves the bytes not yet taken to the front and appends whole blocks until n are held, so held_
  // stays near one block plus n. The view returned points into held_ and lasts only until the next
  // Take or Skip.
  std::optional<std::string_view> Take(std::size_t n) override {
    while (held_.size() - used_ < n) {
      held_.erase(0, used_);
      used_ = 0;
      const std::string_view block = next_();
      if (block.empty())
        return std::nullopt;
      held_.append(block);
    }
    const std::string_view taken = std::string_view(held_).substr(used_, n);
    used_ += n;
    return taken;
  }

  // Drops whole blocks while they fall short of n and takes their length off n. For example, with
  // 300 bytes held and n = 1000, those bytes go, n becomes 700, and the next block supplies them.
  // Nothing is appended here, so a long skip holds one block at most.
  bool Skip(std::uint64_t n) override {
    while (held_.size() - used_ < n) {
      n -= held_.size() - used_;
      held_.clear();
      used_ = 0;
      const std::string_view block = next_();
      if (block.empty())
        return false;
      held_.assign(block);
    }
    used_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::string held_;
  std::size_t used_ = 0;  // bytes of held_ taken already
  std::function<std::string_view()> next_;
};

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

// The worker task uses this and catalogue_, so the object must outlive it.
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

void Importer::Abandon() noexcept {
  batch_.clear();
  try {
    Settle();
  } catch (...) {
    // told already, or to be told by the caller
  }
}

// get() both waits and invalidates the future, so each batch is counted once; a failed batch
// throws here and adds nothing to the counts.
void Importer::Settle() {
  if (!adding_.valid())
    return;
  const AddCounts counts = adding_.get();
  added_ += counts.Added;
  present_ += counts.Present;
}

// Settling first keeps at most one batch with the catalogue and stops the import at an earlier
// failure before another batch starts. Only the first batch carries begin, so BeginBulkAdd runs
// once, on the worker thread, just before its AddBatch.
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
    BlockSource bytes(block, readBlock);
    const FaultSink onFault = [&](std::size_t record, const std::string& reason) {
      // Record 0 names the whole file and gives just the label; any other gives "label:N".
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
  std::string pending;    // the start of a line that continues in the next block
  bool overlong = false;  // the line being read is over kMaxLine: its rest is passed over
  auto keep = [&](std::string_view piece) {
    if (overlong)
      return;
    // With kMaxLine at 16 MiB, a 16 MiB line plus its carriage return still fits; one byte more
    // marks the line overlong and frees what was held.
    if (pending.size() + piece.size() > kMaxLine + 1) {  // + a carriage return
      overlong = true;
      pending.clear();
      pending.shrink_to_fit();
      return;
    }
    pending.append(piece);
  };
  auto line = [&](std::string_view text) {
    ++lineNumber;
    if (!text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    if (overlong || text.size() > kMaxLine) {
      overlong = false;
      Reject(label + ":" + std::to_string(lineNumber),
             "line longer than " + std::to_string(kMaxLine >> 20) + " MiB");
      return;
    }
    ReadTextLine(text, html, lineNumber, onEntry, onFault);
  };
  while (!block.empty()) {
    size_t start = 0;
    while (true) {
      const size_t newline = block.find('\n', start);
      if (newline == std::string_view::npos)
        break;
      // A line lying whole in this block goes on as an uncopied view of the buffer. A line begun
      // in an earlier block, or an overlong one, is completed in pending first.
      if (pending.empty() && !overlong) {
        line(block.substr(start, newline - start));
      } else {
        keep(block.substr(start, newline - start));
        line(pending);
        pending.clear();
      }
      start = newline + 1;
    }
    keep(block.substr(start));
    block = readBlock();
  }
  // A last line with no newline after it is still read; a source ending in a newline leaves
  // nothing here.
  if (!pending.empty() || overlong)
    line(pending);
}

}  // namespace kelvane::server
