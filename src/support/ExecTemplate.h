// Command lines written the way a desktop file's Exec key writes them, for
// the download handler: "amulecmd -c \"add %u\"" runs amulecmd with the two
// arguments "-c" and "add <link>". The result is an argument vector for
// running the program directly, never through a shell.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Thrown for a template that cannot be read; the message says why.
class ExecTemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument vector (program first) of `commandLine` with `url` put in:
// - arguments are separated by blanks; an argument may be quoted in whole
//   with double quotes, inside which \", \`, \$ and \\ stand for the
//   character after the backslash;
// - then, in every argument, %u (or %U) becomes `url` and %% a plain %;
//   the field codes of files, icons and names (%f %F %i %c %k, and the
//   deprecated %d %D %n %N %v %m) are removed, an argument that held
//   nothing else with them;
// - a command line without %u or %U gets `url` as its last argument.
// Throws ExecTemplateError for an empty command line, an unclosed quote, a
// quote inside an unquoted argument, a field code in the program's name, or
// an unknown field code.
std::vector<std::string> ExpandExecTemplate(std::string_view commandLine, std::string_view url);

}  // namespace kelvane
