/*
 * Turns a user's command-line template and one link into the argument list of a program to run.
 * SplitArguments cuts the line at blanks and undoes whole-argument double quotes.
 * ExpandExecTemplate then rejects a program name that holds a field code. ExpandCodes puts the
 * link in for %u or %U, turns %% into %, removes a fixed set of other codes, and rejects any code
 * outside these. When no argument took the link, it is appended as the last argument; every
 * malformed template throws ExecTemplateError.
 */
#include "ExecTemplate.h"

#include <optional>

namespace kelvane {
namespace {

// Only space, tab and newline separate arguments; a carriage return stays inside an argument.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Splits the command line into its arguments and undoes their quoting.
std::vector<std::string> SplitArguments(std::string_view line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) {
      ++i;
    }
    if (i == line.size()) {
      return arguments;
    }
    std::string argument;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside quotes a backslash escapes only ", `, $ and \; before any other character it is
        // kept, so "a\nb" gives the four characters a, \, n, b.
        if (c == '\\' && i < line.size() &&
            (line[i] == '"' || line[i] == '`' || line[i] == '$' || line[i] == '\\')) {
          argument.push_back(line[i++]);
        } else {
          argument.push_back(c);
        }
      }
      if (!closed) {
        throw ExecTemplateError("引号没有结束 (a quote is not closed)");
      }
      // A closing quote must end the argument: "ab"cd is rejected rather than joined into abcd.
      if (i < line.size() && !IsBlank(line[i])) {
        throw ExecTemplateError("引号后面缺少空格 (an argument goes on after its closing quote)");
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) {
        if (line[i] == '"') {
          throw ExecTemplateError("只能给整个参数加引号 (only a whole argument may be quoted)");
        }
        argument.push_back(line[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
}

// Field codes that expand to nothing here; an argument made only of them is removed entirely.
bool IsDroppedCode(char c) {
  switch (c) {
    case 'f':
    case 'F':
    case 'i':
    case 'c':
    case 'k':
    case 'd':
    case 'D':
    case 'n':
    case 'N':
    case 'v':
    case 'm':
      return true;
    default:
      return false;
  }
}

// Expands the field codes of one argument; nothing when the argument held
// only codes that are removed.
std::optional<std::string> ExpandCodes(const std::string& argument, std::string_view url,
                                       bool& usedUrl) {
  std::string out;
  bool dropped = false;
  for (size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != '%') {
      out.push_back(argument[i]);
      continue;
    }
    if (i + 1 == argument.size()) {
      throw ExecTemplateError("“%” 后面缺少字母 (a % ends an argument)");
    }
    const char code = argument[++i];
    if (code == '%') {
      out.push_back('%');
    } else if (code == 'u' || code == 'U') {
      out.append(url);
      usedUrl = true;
    } else if (IsDroppedCode(code)) {
      dropped = true;
    } else {
      throw ExecTemplateError(std::string("不认识的 “%") + code + "” (unknown field code %" + code +
                              ")");
    }
  }
  // "%f" alone disappears, "x%f" stays as "x", and an argument without codes stays even when
  // empty, as from "".
  if (dropped && out.empty()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::vector<std::string> ExpandExecTemplate(std::string_view commandLine, std::string_view url) {
  const std::vector<std::string> arguments = SplitArguments(commandLine);
  if (arguments.empty() || arguments.front().empty()) {
    throw ExecTemplateError("没有给出程序 (no program is named)");
  }
  // The program is named by the command line itself, never by the link.
  const std::string& program = arguments.front();
  // Each % skips the character after it, so "a%%b" passes; a trailing % passes here but
  // ExpandCodes then throws for it.
  for (size_t i = 0; i + 1 < program.size(); ++i) {
    if (program[i] == '%' && program[++i] != '%') {
      throw ExecTemplateError("程序名中不能有 “%” 代码 (the program's name holds a field code)");
    }
  }
  std::vector<std::string> expanded;
  bool usedUrl = false;
  for (const std::string& argument : arguments) {
    if (auto value = ExpandCodes(argument, url, usedUrl)) {
      expanded.push_back(std::move(*value));
    }
  }
  // For example, "handler --add" with a link gives handler, --add and the link.
  if (!usedUrl) {
    expanded.emplace_back(url);
  }
  return expanded;
}

}  // namespace kelvane
