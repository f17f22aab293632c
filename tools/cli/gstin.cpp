// `quillo-cli gstin CODE`: whether a buyer's GSTIN can go on a bill, and its state.
#include <ostream>

#include "command.hpp"
#include "pos_core/domain/gstin.hpp"

namespace {

int runGstin(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
  if (args.size() != 1) throw cli::UsageError{"give one GSTIN, e.g. quillo-cli gstin 27AAPFU0939F1ZV"};
  pos::GstinCheck r = pos::checkGstin(args[0]);
  if (!r.valid) throw cli::UsageError{r.error};
  out << "valid " << r.stateCode << " " << r.stateName << "\n";
  return 0;
}

const cli::Register gstinCommand("gstin", "check a buyer's GSTIN: prints \"valid <state code> <state name>\"",
                                 runGstin);

}  // namespace
