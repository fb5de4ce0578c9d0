/*
 * Builds repeatable UTF-8 HTML pages for the parser benchmarks. Both builders start from kHead,
 * keep appending generated content while the page plus kFoot is still shorter than the requested
 * size, then append kFoot. The page can therefore run past `bytes` by up to one appended piece,
 * and a request smaller than head plus foot gives just the two. Each call seeds a fresh Random, so
 * equal sizes give byte-identical pages.
 */
#include "SyntheticPage.h"

#include <cstdint>
#include <string_view>

namespace kelvane::bench {
namespace {

// A small fixed generator, so every run parses the same pages.
class Random {
 public:
  // A 32-bit xorshift step. From the nonzero seed the state never becomes zero, so the sequence
  // never gets stuck.
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&items)[N]) {
    // Each Pick uses one Next(), so the order of calls in the builders fixes every page's content;
    // reordering them changes the pages.
    return items[Next() % N];
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

constexpr std::string_view kWords[] = {"电影", "高清", "中字",   "合集",  "第一季", "纪录片",
                                       "国语", "双语", "蓝光",   "无损",  "音乐",   "教程",
                                       "动画", "经典", "珍藏版", "完整版"};
constexpr std::string_view kLatin[] = {"BluRay", "1080p", "x264", "DTS",  "HDTV",
                                       "WEB-DL", "AAC",   "720p", "FLAC", "Remux"};
constexpr std::string_view kExtensions[] = {".mkv", ".avi", ".rmvb", ".mp4", ".iso", ".rar"};
constexpr std::string_view kUnits[] = {"KB", "MB", "GB"};

constexpr std::string_view kHead =
    R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>电影 - 电驴资源搜索</title>
<meta name="keywords" content="电驴,ed2k,资源,下载" />
<meta name="description" content="电驴资源搜索引擎，快速找到你要的ed2k资源" />
<link rel="stylesheet" href="/css/style.css" type="text/css" />
<style type="text/css">
body { margin: 0; padding: 0; font-family: "宋体", Arial; font-size: 12px; }
.r { padding: 4px 0 6px 0; border-bottom: 1px dashed #ccc; }
.s { color: #080; } .t { color: #999; } a:hover { color: #f60; }
</style>
<script type="text/javascript">
<!--
var _hmt = _hmt || [];
function go(p) { if (p > 0 && p < 11) { location.href = "s.php?w=%E7%94%B5%E5%BD%B1&order=0&page=" + p; } }
function hl(s) { return s.length > 0 ? "<b>" + s + "</b>" : ""; }
-->
</script>
</head>
<body>
<div id="top"><a href="/">首页</a> | <a href="/hot.html">热门</a> | <a href="/new.html">最新</a></div>
<form name="sf" action="s.php" method="get"><input type="text" name="w" value="电影" size="40" /><input type="submit" value="搜索" /></form>
<table width="100%" border="0"><tr>
<td align="left">电驴资源搜索</td>
<td align="right" nowrap style="padding-right:10px">找到12,345个资源，用时0.03秒</td>
</tr></table>
)";

constexpr std::string_view kFoot =
    R"(<div class="pager"><a href="s.php?w=%E7%94%B5%E5%BD%B1&amp;order=0&amp;page=1">1</a> <a href="s.php?w=%E7%94%B5%E5%BD%B1&amp;order=0&amp;page=2">2</a> <a href="s.php?w=%E7%94%B5%E5%BD%B1&amp;order=0&amp;page=3">3</a> <a href="s.php?w=%E7%94%B5%E5%BD%B1&amp;order=0&amp;page=2">下一页</a></div>
<!-- footer -->
<div id="foot">Copyright &copy; 电驴资源搜索 <script type="text/javascript">document.write("<img src='/c.gif?" + Math.random() + "' width='1' height='1' />");</script></div>
</body>
</html>
)";

void AppendResult(std::string& page, Random& random, std::uint32_t id) {
  page +=
      R"(<table style="width:700px;word-break:break-all;word-wrap:break-word" border="0" cellpadding="0" cellspacing="0">)";
  page += "\n<tr>\n<td class=\"r\"><a href=\"/d/";
  page += std::to_string(id);
  page += ".html\" target=\"_blank\">";
  // The name takes 2 to 5 words, since Next() % 4 is 0 to 3.
  for (std::uint32_t k = 0, n = 2 + random.Next() % 4; k < n; ++k) {
    page += random.Pick(kWords);
  }
  page += '.';
  page += random.Pick(kLatin);
  page += '.';
  page += random.Pick(kLatin);
  page += random.Pick(kExtensions);
  page += "</a><br/>\n<span class=\"s\">文件大小：";
  // The size text is 1 to 999, a dot, then one digit 0 to 9, followed by a unit.
  page += std::to_string(1 + random.Next() % 999);
  page += '.';
  page += std::to_string(random.Next() % 10);
  page += ' ';
  page += random.Pick(kUnits);
  // The first varying digit is 1 to 9 and the last 0 to 9, so this span's text is always ten
  // characters long.
  page += "</span> <span class=\"t\">2013-0";
  page += std::to_string(1 + random.Next() % 9);
  page += "-1";
  page += std::to_string(random.Next() % 10);
  page += "</span></td>\n</tr>\n</table>\n";
}

}  // namespace

std::string SyntheticResultPage(std::size_t bytes) {
  Random random;
  std::string page(kHead);
  std::uint32_t id = 100000;
  // This checks the size before each append, so the result is at least `bytes` long once kFoot is
  // added.
  while (page.size() + kFoot.size() < bytes) {
    AppendResult(page, random, id++);
    // The id is already incremented here, so the first script follows results 100000 to 100009 and
    // carries ad_id 100010; one follows every ten results after that.
    if (id % 10 == 0) {
      // The site puts an advertising script between groups of results.
      page += "<script type=\"text/javascript\">var ad_id = ";
      page += std::to_string(id);
      page +=
          "; if (ad_id > 0) { document.write('<div class=\"ad\">' + ad_id + '</div>'); "
          "}</script>\n";
    }
  }
  page += kFoot;
  return page;
}

std::string SyntheticChinesePage(std::size_t bytes) {
  Random random;
  std::string page(kHead);
  page += "<div class=\"text\">\n";
  while (page.size() + kFoot.size() < bytes) {
    page += "<p>";
    // Each paragraph holds 20 to 39 words, mostly three-byte UTF-8 characters.
    for (std::uint32_t k = 0, n = 20 + random.Next() % 20; k < n; ++k) {
      page += random.Pick(kWords);
    }
    page += "</p>\n";
  }
  // This closes the div opened before the loop, so the foot sits outside it.
  page += "</div>\n";
  page += kFoot;
  return page;
}

}  // namespace kelvane::bench
