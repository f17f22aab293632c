// quillo-cli receipt / kot: the printer bytes of a receipt or a KOT from its documents, or with
// --text the printer simulator's picture of them.
#include <iostream>
#include <iterator>

#include "command.hpp"
#include "pos_core/core/json.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/print/render.hpp"

namespace {

bool wantsText(const std::vector<std::string>& args) {
  bool text = false;
  for (const auto& a : args) {
    if (a == "--text")
      text = true;
    else
      throw cli::UsageError{"unknown option " + a + " (only --text)"};
  }
  return text;
}

// Requiring an object at the top lets the commands look up members by key without checking the
// type again.
pos::Json readInput(std::istream& in) {
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pos::Json j = pos::Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) throw cli::UsageError{"standard input is not valid JSON"};
  if (!j.is_object()) throw cli::UsageError{"standard input must be a JSON object"};
  return j;
}

// Returns a reference into `j`, which must outlive it, or to a shared null value when an optional
// member is absent or null. A member of another type is refused even when optional.
const pos::Json& member(const pos::Json& j, const char* key, bool required) {
  static const pos::Json none;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) throw cli::UsageError{std::string("input has no \"") + key + "\""};
    return none;
  }
  if (!it->is_object()) throw cli::UsageError{std::string("input \"") + key + "\" must be an object"};
  return *it;
}

int emit(const pos::Bytes& bytes, bool text, int paperWidth, std::ostream& out) {
  // Printer bytes are written by length, since they may contain zeros; the picture needs the paper
  // width to lay them out.
  if (text)
    out << pos::renderText(bytes, paperWidth);
  else
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return 0;
}

int receipt(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  // Options are checked before standard input is read, so a wrong one fails without waiting for a
  // document.
  bool text = wantsText(args);
  pos::Json j = readInput(in);
  const pos::Json& invoice = member(j, "invoice", true);
  const pos::Json& outlet = member(j, "outlet", false);
  auto drawer = j.find("drawer");
  // Only a JSON true opens the drawer: 1 or "true" counts as false without an error, whereas a
  // wrongly typed ebill or upi is refused.
  bool openDrawer = drawer != j.end() && drawer->is_boolean() && drawer->get<bool>();
  auto ebill = j.find("ebill");
  if (ebill != j.end() && !ebill->is_null() && !ebill->is_string()) throw cli::UsageError{"input \"ebill\" must be a text"};
  auto upi = j.find("upi");
  if (upi != j.end() && !upi->is_null() && !upi->is_string()) throw cli::UsageError{"input \"upi\" must be a text or null"};
  // Stays unset for an absent or null upi; an empty text is still passed on as a value.
  std::optional<std::string> upiLink;
  if (upi != j.end() && upi->is_string()) upiLink = upi->get<std::string>();
  pos::Bytes bytes = pos::receiptBytes(invoice, outlet, openDrawer, pos::str(j, "ebill"), upiLink);
  // Any width but 58 is taken as 80. It serves only the --text picture here, as receiptBytes gets
  // the outlet itself.
  int paper = pos::int64(outlet, "paper_width", 80) == 58 ? 58 : 80;
  return emit(bytes, text, paper, out);
}

int kot(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  bool text = wantsText(args);
  pos::Json j = readInput(in);
  const pos::Json& kot = member(j, "kot", true);
  const pos::Json& order = member(j, "order", false);
  auto pw = j.find("paperWidth");
  // A fraction such as 58.0 is refused, while a whole number such as 76 passes and becomes 80
  // below.
  if (pw != j.end() && !pw->is_null() && !pw->is_number_integer())
    throw cli::UsageError{"input \"paperWidth\" must be a whole number of millimetres"};
  int paper = pos::int64(j, "paperWidth", 80) == 58 ? 58 : 80;
  // One width goes to both the layout and the picture, so that they agree.
  return emit(pos::kotBytes(kot, order, paper), text, paper, out);
}

// These objects register their commands before main runs. The map lives inside commands(), so it
// exists whichever file is initialised first.
cli::Register receiptCommand("receipt", "receipt bytes from {invoice, outlet, drawer, ebill, upi}; --text renders them",
                             receipt);
cli::Register kotCommand("kot", "KOT bytes from {kot, order, paperWidth}; --text renders them", kot);

}  // namespace
