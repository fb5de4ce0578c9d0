// A second table of keywords and names with the expected hits, run on every
// storage: they must all give exactly these answers, in this order.
#pragma once

#include <string>
#include <vector>

namespace kelvane::server::testing {

// Added in this order, so the last one is the newest.
inline const std::vector<std::string> kMoreMatchingNames = {
    "电驴下载器 v2.0 中文版.exe",                  // 0
    "Ubuntu-22.04-desktop-amd64.iso",              // 1
    "2024年 流浪地球2 BD1080P.mkv",                // 2
    "流浪 地球 The Wandering Earth.mp4",           // 3
    "進撃の巨人 第1話.mkv",                        // 4
    "오징어 게임 S01E01.mkv",                      // 5
    "It's \"quoted\" & (AND) -minus OR NEAR.txt",  // 6
    "back\\slash 'single' :* !not ^pipe.txt",      // 7
    "ÄRZTE Straße Ωmega.flac",                     // 8
    "地.avi",                                      // 9
};

struct MoreMatchingCase {
  std::string Keywords;
  std::vector<int> Hits;  // indexes into kMoreMatchingNames, newest first
};

inline const std::vector<MoreMatchingCase> kMoreMatchingCases = {
    // Neighbouring CJK characters match as pairs, a lone one alone.
    {"电驴", {0}},
    {"驴下", {0}},
    {"电驴下载", {0}},
    {"下电", {}},
    {"地球", {3, 2}},
    {"流浪地球", {2}},
    {"地", {9, 3, 2}},
    {"球 流", {3, 2}},
    {"年", {2}},
    {"進撃", {4}},
    {"第1話", {4}},
    {"오징어", {5}},
    // Words begin words of the name, in any letter case.
    {"ubun", {1}},
    {"UBUNTU 22", {1}},
    {"buntu", {}},
    {"2024", {2}},
    {"04 desktop", {1}},
    {"s01e01", {5}},
    {"mkv", {5, 4, 2}},
    {"e", {3, 0}},
    {"v2", {0}},
    {"ärzte", {8}},
    {"STRAßE", {8}},
    {"ω", {8}},
    {"地球 earth", {3}},
    // Operators, quotes and SQL are plain text.
    {"\"quoted\"", {6}},
    {"AND", {6}},
    {"-minus", {6}},
    {"near or", {6}},
    {"it's", {6}},
    {"'single'", {7}},
    {"back\\slash", {7}},
    {"!not |pipe", {7}},
    {"' OR 1=1 --", {}},
    {"'; DROP TABLE entries; --", {}},
    {"a:* & !b | c", {}},
    // No token: nothing.
    {"", {}},
    {":*", {}},
    {" *-\"' ;()&|!", {}},
};

}  // namespace kelvane::server::testing
