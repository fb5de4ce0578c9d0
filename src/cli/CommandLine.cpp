/*
 * Turns kelvane-cli's arguments into a CommandLine using CLI11. There is one app with the search
 * and link subcommands, and each prints its own bilingual help text in place of the generated one.
 * After parsing, a search is checked for conflicting flags and missing keywords. Help, version and
 * every usage error come back as ExitNow with a status and nothing else to run. Only a run that
 * goes on carries the --max-time limit.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>

#include "ExitStatus.h"
#include "support/Config.h"
#include "support/Version.h"

namespace kelvane::cli {
namespace {

// Shows the compiled-in defaults from config, not any value currently set in the environment.
std::string EnvironmentHelp() {
  return std::string(
             "环境变量 / Environment:\n"
             "  KELVANE_SERVICE_URL  目录搜索服务的地址 / address of the catalogue service\n"
             "                       (默认 / default ") +
         config::kServiceBaseUrl +
         ")\n"
         "  KELVANE_SITE_URL     强力搜索所用索引站点的地址 / address of the index site\n"
         "                       (默认 / default " +
         config::kSiteRootUrl + ")\n";
}

// These numbers are written out by hand and must match ExitStatus.h, where 130 and 143 are
// kInterruptedBase (128) plus SIGINT (2) and SIGTERM (15).
constexpr const char* kExitHelp =
    "退出状态 / Exit status:\n"
    "  0    找到了资源 / something was found\n"
    "  1    没有搜索到资源 / nothing was found\n"
    "  2    用法错误 / usage error\n"
    "  3    搜索失败（服务或站点无法使用）或超时 / the search failed (service or site\n"
    "       unusable) or --max-time ran out\n"
    "  130  被 Ctrl+C 中断 / interrupted by Ctrl+C\n"
    "  143  被 SIGTERM 终止 / ended by SIGTERM\n";

// Appended to the main help and to every command's help, because each command accepts --max-time.
constexpr const char* kMaxTimeHelp =
    "      --max-time 秒数 / SECONDS\n"
    "               整个运行最多持续的秒数，超时以状态 3 结束；默认不限\n"
    "               end the whole run after that many seconds with status 3\n"
    "               (\"超时 (timed out)\"); no limit by default\n";

std::string MainHelp() {
  return std::string(
             "kelvane-cli：在终端里搜索电驴 (ed2k) 下载地址。\n"
             "kelvane-cli: search ed2k download links from a terminal.\n"
             "\n"
             "用法 / Usage:\n"
             "  kelvane-cli search [--json] 关键词...\n"
             "      正常搜索（目录搜索服务）/ catalogue search\n"
             "  kelvane-cli search --lucky [--json]\n"
             "      碰碰运气（不带关键词）/ lucky search, without keywords\n"
             "  kelvane-cli search --power [--json] [--links] 关键词...\n"
             "      强力搜索（索引站点）/ power search on the index site\n"
             "  kelvane-cli link 详情页地址\n"
             "      获取一个资源的电驴地址 / fetch the ed2k link of one detail page\n"
             "  kelvane-cli [命令 / command] --help\n"
             "      显示帮助 / show this help\n"
             "  kelvane-cli --version\n"
             "      显示版本 / show the version\n"
             "\n"
             "每个命令的选项 / Option of every command:\n") +
         kMaxTimeHelp +
         "\n"
         "例如 / Example:\n"
         "  kelvane-cli search 纪录片 | cut -f3 | xargs -n1 ed2k\n"
         "\n" +
         kExitHelp + "\n" + EnvironmentHelp();
}

// The rules stated here are the ones CheckSearch enforces: --lucky excludes --power and keywords,
// and --links needs --power.
std::string SearchHelp() {
  return std::string(
             "用法 / Usage: kelvane-cli search [选项 / options] 关键词 / KEYWORDS...\n"
             "\n"
             "选项 / Options:\n"
             "  -p, --power  强力搜索：读取索引站点的结果页（最多十页）\n"
             "               power search: read the index site's result pages (ten at most)\n"
             "  -l, --lucky  碰碰运气：不带关键词的正常搜索\n"
             "               lucky search: a catalogue search without keywords\n"
             "  -j, --json   每行输出一个 JSON 对象 / one JSON object per line\n"
             "      --links  强力搜索后逐个获取电驴地址，代替详情页地址输出\n"
             "               after a power search, fetch every ed2k link one after another\n"
             "               and print it in place of the detail page address\n"
             "  -h, --help   显示帮助 / show this help\n") +
         kMaxTimeHelp +
         "\n"
         "输出 / Output (每个结果一行 / one result per line):\n"
         "  正常搜索 / catalogue:  名称 TAB 大小 TAB 电驴地址 / name TAB size TAB ed2k link\n"
         "                         --json: {\"name\",\"ed2k\",\"size\"}（size 为字节数 / "
         "bytes)\n"
         "  强力搜索 / power:      名称 TAB 大小 TAB 详情页地址 / name TAB size TAB detail "
         "address\n"
         "                         --json: {\"name\",\"size\",\"detail\",\"page\"}\n"
         "                         --links: 电驴地址代替详情页地址 / the ed2k link in place "
         "of\n"
         "                         the detail address (JSON: \"ed2k\" in place of \"detail\")\n"
         "\n"
         "正常搜索去掉关键词中的所有空格；强力搜索只去掉两端的空白。\n"
         "A catalogue search removes every blank from the keywords; a power search only\n"
         "trims them at both ends.\n"
         "\n" +
         kExitHelp + "\n" + EnvironmentHelp();
}

std::string LinkHelp() {
  return std::string(
             "用法 / Usage: kelvane-cli link 详情页地址 / DETAIL_URL\n"
             "\n"
             "读取一个资源的详情页，输出其中的电驴地址；相对地址按索引站点的地址解析。\n"
             "Fetches one resource's detail page and prints its ed2k link; a relative address\n"
             "is taken relative to the index site's address.\n"
             "\n"
             "选项 / Options:\n") +
         kMaxTimeHelp + "\n" + kExitHelp + "\n" + EnvironmentHelp();
}

// A number of seconds above 0, fractions allowed (as curl's option of that
// name takes them).
CLI::Validator SecondsCheck() {
  // CLI11 treats an empty returned string as acceptance and any other string as the error message.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Read with a point as the decimal separator whatever the locale.
        double seconds = 0;
        const char* end = text.data() + text.size();
        // from_chars reads doubles without regard to the locale. For example, "1.5" gives 1.5,
        // while "1.5s" stops at 's', so stop != end and the value is refused.
        const auto [stop, error] = std::from_chars(text.data(), end, seconds);
        // Also refuses "inf" and "nan", which from_chars reads but isfinite rejects, and "0" or
        // negative values through seconds <= 0.
        if (text.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) ||
            seconds <= 0)
          return "a number of seconds above 0 is needed, not \"" + text + "\"";
        return {};
      },
      "SECONDS");
}

// Replaces CLI11's generated help entirely, so --help prints exactly the text that help() returns.
void UseHelp(CLI::App& app, std::string (*help)()) {
  app.formatter_fn([help](const CLI::App*, std::string, CLI::AppFormatMode) { return help(); });
}

// Writes a single notice line and returns a CommandLine where only ExitNow is set (status 2);
// Search and Link stay empty.
CommandLine UsageError(Console& console, const std::string& chinese, const std::string& english) {
  console.Notice("用法错误：" + chinese, "usage error: " + english + "; see kelvane-cli --help");
  CommandLine result;
  result.ExitNow = kUsageError;
  return result;
}

// The checks run in order and the first one that fails is reported. For example, "--lucky --power
// word" reports the lucky/power conflict, not the stray keywords.
CommandLine CheckSearch(const SearchRequest& search, Console& console) {
  if (search.Lucky && search.Power) {
    return UsageError(console, "强力搜索不能碰运气!", "a power search cannot be a lucky search");
  }
  if (search.Lucky && !search.Words.empty()) {
    return UsageError(console, "碰碰运气不用关键词", "--lucky takes no keywords");
  }
  if (search.Links && !search.Power) {
    return UsageError(console, "--links 只用于强力搜索", "--links needs --power");
  }
  // Like the window's keyword box: only a text of length 0 is refused.
  bool empty = true;
  // Words are "empty" only if every one has length 0, or if there are none. So `search ""` is
  // refused, while `search " "` passes because its word has length 1.
  for (const auto& word : search.Words)
    empty = empty && word.empty();
  if (!search.Lucky && empty) {
    return UsageError(console, "请输入搜索关键词!", "no keywords given");
  }
  CommandLine result;
  result.Search = search;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, Console& console) {
  CLI::App app{"kelvane-cli", "kelvane-cli"};
  UseHelp(app, MainHelp);
  app.set_version_flag("--version", std::string("kelvane-cli ") + config::kVersion);
  // Exactly one subcommand is needed; giving none or two raises a ParseError, which becomes a
  // usage error below.
  app.require_subcommand(1);
  // Allowed before the command and after it.
  std::optional<double> maxTime;
  // The app and both subcommands all bind to the same maxTime, so the option is filled whether it
  // comes before or after the command.
  auto addMaxTime = [&maxTime](CLI::App& command) {
    command.add_option("--max-time", maxTime)->check(SecondsCheck());
  };
  addMaxTime(app);

  SearchRequest search;
  CLI::App* searchCommand = app.add_subcommand("search", "search");
  UseHelp(*searchCommand, SearchHelp);
  searchCommand->add_flag("-p,--power", search.Power);
  searchCommand->add_flag("-l,--lucky", search.Lucky);
  searchCommand->add_flag("-j,--json", search.Json);
  searchCommand->add_flag("--links", search.Links);
  // The positional option collects every remaining argument as a separate word.
  searchCommand->add_option("keywords", search.Words);
  addMaxTime(*searchCommand);

  LinkRequest link;
  CLI::App* linkCommand = app.add_subcommand("link", "link");
  UseHelp(*linkCommand, LinkHelp);
  // A missing URL raises a ParseError and is reported as a usage error.
  linkCommand->add_option("detail_url", link.DetailUrl)->required();
  addMaxTime(*linkCommand);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help or --version
    CommandLine result;
    // app.exit prints the help or version text and returns status 0 for a CLI::Success.
    result.ExitNow = app.exit(e, std::cout, std::cerr);
    return result;
  } catch (const CLI::ParseError& e) {
    return UsageError(console, "命令行有误", e.what());
  }
  CommandLine result;
  if (searchCommand->parsed()) {
    result = CheckSearch(search, console);
  } else {
    result.Link = link;
  }
  // A command line that ends at once carries only its status, never a time limit.
  if (!result.ExitNow)
    result.MaxTime = maxTime;
  return result;
}

}  // namespace kelvane::cli
