// kelvane-server: the catalogue of ed2k links behind both searches of
// Kelvane. Imports links, serves the catalogue search, the lucky search and
// the index site's pages over HTTP, and looks after the catalogue file. This
// file reads the command line and hands it to one of the subcommands
// (Commands.h), one file each.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"
#include "support/Version.h"

using namespace kelvane::server::program;

int main(int argc, char** argv) {
  // Blocked from the first moment, so that a stop which comes while the
  // server starts is kept for it rather than ending the program half-way;
  // the other commands take the signals as usual.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  CLI::App app{
      "Kelvane 资源目录服务：导入电驴链接，并为 Kelvane 的两种搜索提供服务。\n"
      "Kelvane's catalogue service: imports ed2k links and answers both searches of Kelvane.",
      "kelvane-server"};
  app.set_version_flag("--version", std::string("kelvane-server ") + kelvane::config::kVersion);
  app.require_subcommand(1);

  std::string db;
  const char* dbHelp =
      "目录文件，首次使用时创建；或 PostgreSQL 数据库地址 postgresql://… (the catalogue file, "
      "created on first use; or a PostgreSQL database, postgresql://...)";

  ServeOptions serveOptions;
  CLI::App* serve =
      app.add_subcommand("serve", "通过 HTTP 提供搜索服务 (answer searches over HTTP)");
  serve->add_option("--db", serveOptions.Db, dbHelp)->required();
  serve->add_option(
      "--listen", serveOptions.Listen,
      "监听地址 主机:端口，默认 127.0.0.1:8730，端口 0 表示任选空闲端口 "
      "(where to listen, HOST:PORT; default 127.0.0.1:8730, port 0 picks a free one)");
  serve
      ->add_option("--max-results", serveOptions.MaxResults,
                   "每次搜索最多返回的结果数，默认 100 (most results per search; default 100)")
      ->check(CLI::Range(1, 10000));
  serve
      ->add_option("--max-connections-per-address", serveOptions.MaxConnectionsPerAddress,
                   "每个客户端地址最多同时连接数，默认 64 (most connections at once from one "
                   "client address; default 64)")
      ->check(CLI::Range(1, 1000000));

  std::vector<std::string> files;
  CLI::App* import = app.add_subcommand(
      "import",
      "导入文件中的电驴链接：文本、HTML、.emulecollection、known.met；- 表示标准输入 "
      "(import the ed2k links of text, HTML, .emulecollection and known.met files; - is "
      "standard input)");
  import->add_option("--db", db, dbHelp)->required();
  import->add_option("files", files, "要导入的文件 (files to import)")->required();

  std::vector<std::string> hashes;
  CLI::App* remove =
      app.add_subcommand("remove", "按哈希删除条目 (remove the entries with these hashes)");
  remove->add_option("--db", db, dbHelp)->required();
  remove->add_option("hashes", hashes, "32 位十六进制哈希 (hashes of 32 hexadecimal digits)")
      ->required();

  CLI::App* stats = app.add_subcommand(
      "stats",
      "条目数、总大小、每日搜索与使用报告 (entries, total size, searches and usage "
      "reports per day)");
  stats->add_option("--db", db, dbHelp)->required();

  CLI::App* exportCommand =
      app.add_subcommand("export", "每行输出一个链接 (every link, one per line)");
  exportCommand->add_option("--db", db, dbHelp)->required();

  app.footer(
      "退出状态 (exit status): 0 成功 (success); 1 import 拒绝了部分链接 (import rejected some "
      "links); 2 用法错误 (usage error); 3 无法读取文件、目录被拒绝或无法写入、导入中止 (a file "
      "cannot be read, the catalogue is refused or cannot be written, an import stopped); 4 serve 无法监听该地址 (serve cannot listen on the address)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    app.exit(e);
    return kUsageError;
  }
  if (serve->parsed())
    return Serve(serveOptions);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  if (import->parsed())
    return Import(db, files);
  if (remove->parsed())
    return Remove(db, hashes);
  if (stats->parsed())
    return Stats(db);
  return Export(db);
}
