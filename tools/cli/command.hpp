// quillo-cli subcommands register themselves here; each lives in its own file.
#pragma once
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace cli {

// Thrown for malformed input: printed as one line on standard error, exit status 2.
struct UsageError {
  std::string message;
};

using Run = std::function<int(const std::vector<std::string>& args, std::istream& in, std::ostream& out)>;

struct Command {
  std::string summary;
  Run run;
};

std::map<std::string, Command>& commands();

struct Register {
  Register(const std::string& name, std::string summary, Run run) {
    commands()[name] = Command{std::move(summary), std::move(run)};
  }
};

}  // namespace cli
