// The daily log: one folder per day under "Log" beside the executable, one
// file per name and minute. Workers write the message of an error that ended
// their work here; nothing else is logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace kelvane {

// Appends `Line` (code page 936 bytes; its first 4 KB at most) and CR LF to
// <exe folder>/Log/YYYY-MM-DD/<Name>_YYYY-MM-DD HH-MM.log. Never fails
// visibly: any error drops the line. Concurrent writers to one file wait for
// each other, for two seconds at most, so no line is lost and no writer
// waits for ever.
void WriteDailyLog(const std::u16string& Name, const std::string& Line);

namespace detail {

// A longer message is cut to its first this many bytes (whole characters).
inline constexpr size_t kMaxLogLineBytes = 4096;
// How long a writer waits for another one's lock before appending anyway.
inline constexpr std::chrono::milliseconds kLogLockWait{2000};

using LogClock = std::function<std::time_t()>;

// WriteDailyLog with the folder that holds "Log" and the clock given; the
// clock is read twice, once for the day folder and once for the file name.
void WriteDailyLogIn(const std::filesystem::path& base, const std::u16string& Name,
                     const std::string& Line, const LogClock& clock);

// The folder that holds "Log": the program's own folder when the user can
// write there (or in its "Log"), else $XDG_STATE_HOME/kelvane (by default
// ~/.local/state/kelvane), where an installed program's lines go.
std::filesystem::path LogBaseFolder(const std::filesystem::path& programFolder);

}  // namespace detail
}  // namespace kelvane
