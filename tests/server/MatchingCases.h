// The table of matching cases every storage must answer alike: names, and
// keywords with the names they find.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kelvane::server::testing {

inline const std::vector<std::string> kMatchingNames = {
    "Ubuntu-22.04-desktop-amd64.iso",  // 0
    "2024年 新闻联播.mp4",             // 1
    "电驴使用入门.pdf",                // 2
    "The.Matrix.1999.1080p.mkv",       // 3
    "海洋世界 第01集.mkv",             // 4
    "ドラえもん 映画.mp4",             // 5
    "한국어 강의.avi",                 // 6
    "AND NEAR or.txt",                 // 7
    "O'Brien \"quoted\" -minus*.txt",  // 8
    "ÄBC Ärger.flac",                  // 9
};

struct MatchingCase {
  std::string Keywords;
  std::set<int> Found;  // positions in kMatchingNames
};

inline const std::vector<MatchingCase> kMatchingCases = {
    // Latin words begin a word of the name, in any case.
    {"ubun", {0}},
    {"UBUNTU 22.04", {0}},
    {"buntu", {}},
    {"mat", {3}},
    {"matrix 1080", {3}},
    {"mkv", {3, 4}},
    {"äbc", {9}},
    {"ÄRG", {9}},
    // CJK: neighbouring pairs, and a character without a CJK neighbour.
    {"新闻", {1}},
    {"闻联", {1}},
    {"新联", {}},
    {"新 联", {1}},
    {"年", {1}},
    {"电驴入门", {}},
    {"电驴 入门", {2}},
    {"ドラえもん", {5}},
    {"え", {5}},
    {"강의", {6}},
    // Mixed: digits and CJK are separate tokens.
    {"2024", {1}},
    {"2024年", {1}},
    {"第01", {4}},
    {"海洋世界01", {4}},
    // Operators and quotes are plain text.
    {"and", {7}},
    {"NEAR", {7}},
    {"\"quoted\"", {8}},
    {"-minus*", {8}},
    {"o'brien", {8}},
    {"' OR 1=1 --", {}},
    {"NEAR(and or)", {7}},
    {"\"", {}},
    {"*", {}},
    {"", {}},
};

}  // namespace kelvane::server::testing
