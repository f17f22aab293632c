// `quillo-cli calc`: a TaxBillInput in, the TaxBillResult out.
// `quillo-cli bill`: {"order": …, "outlet": …} in, the bill preview out.
// Both read JSON on standard input and write JSON on standard output; malformed input is a
// one-line error and exit status 2 (main.cpp turns the exceptions into that).
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "command.hpp"
#include "pos_core/core/json.hpp"
#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/gst.hpp"

namespace {

struct Options {
  bool compact = false;
};

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (const auto& a : args) {
    if (a == "--compact")
      o.compact = true;
    else
      throw cli::UsageError{"unknown option " + a + " (only --compact)"};
  }
  return o;
}

pos::Json readJson(std::istream& in) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    return pos::Json::parse(text);
  } catch (const pos::Json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string msg = e.what();
    if (auto p = msg.find("] "); p != std::string::npos && msg.starts_with("[json.exception")) msg.erase(0, p + 2);
    throw cli::UsageError{"invalid JSON: " + msg};
  }
}

void write(std::ostream& out, const pos::Json& j, const Options& o) {
  out << j.dump(o.compact ? -1 : 2, ' ', false, pos::Json::error_handler_t::replace) << "\n";
}

int runCalc(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Options o = parseOptions(args);
  pos::TaxBillInput input = pos::taxBillInputFromJson(readJson(in));
  write(out, pos::toJson(pos::calculateBill(input)), o);
  return 0;
}

int runBill(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Options o = parseOptions(args);
  pos::Json doc = readJson(in);
  pos::jsonio::expectObject(doc, "", {"order", "outlet"});
  const pos::Json* order = pos::jsonio::find(doc, "order");
  const pos::Json* outlet = pos::jsonio::find(doc, "outlet");
  if (!order || !order->is_object()) throw cli::UsageError{"order: expected an object"};
  if (!outlet || !outlet->is_object()) throw cli::UsageError{"outlet: expected an object"};
  write(out, pos::toJson(pos::computeBill(*order, *outlet)), o);
  return 0;
}

const cli::Register calcCommand("calc", "GST calculation: TaxBillInput JSON on stdin -> TaxBillResult JSON [--compact]",
                                runCalc);
const cli::Register billCommand("bill", "bill preview: {\"order\": …, \"outlet\": …} on stdin -> preview JSON [--compact]",
                                runBill);

}  // namespace
