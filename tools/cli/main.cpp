// quillo-cli: the rules of the terminal on the command line, for support staff who must
// reproduce a bill, a receipt or a KOT from the documents.
#include <exception>
#include <iostream>

#include "command.hpp"

namespace cli {
std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> c;
  return c;
}
}  // namespace cli

static int usage(std::ostream& out) {
  out << "usage: quillo-cli <command> [options] < input.json\n";
  for (auto& [name, cmd] : cli::commands()) out << "  " << name << "  " << cmd.summary << "\n";
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage(std::cerr);
  auto it = cli::commands().find(argv[1]);
  if (it == cli::commands().end()) {
    std::cerr << "quillo-cli: unknown command " << argv[1] << "\n";
    return usage(std::cerr);
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return it->second.run(args, std::cin, std::cout);
  } catch (const cli::UsageError& e) {
    std::cerr << "quillo-cli " << argv[1] << ": " << e.message << "\n";
  } catch (const std::exception& e) {
    std::cerr << "quillo-cli " << argv[1] << ": " << e.what() << "\n";
  }
  return 2;
}
