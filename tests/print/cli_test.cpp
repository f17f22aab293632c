// quillo-cli receipt / kot, run as a program.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>

#include "pos_core/print/layouts.hpp"
#include "pos_core/print/render.hpp"
#include "support/print_support.hpp"

using namespace pos;

namespace {

// The output is kept as strings with their length, so receipt bytes that include zeros survive.
struct CliRun {
  int status;
  std::string out, err;
};

// Callers pass the arguments without the program. It is put in front here and the list is closed
// with a null, which the spawn call needs to find the end; args is a copy, so the caller's list is
// unchanged.
CliRun cli(std::vector<const char*> args, const std::string& input) {
  args.insert(args.begin(), QUILLO_CLI);
  args.push_back(nullptr);
  // The input comes from a file: a program that refuses its options before reading would
  // otherwise break the pipe, and the exchange would lose its output with it.
  gchar* inPath = nullptr;
  // This creates the file and leaves it open, but only its path is wanted: the descriptor is
  // closed at once and the content is written by name.
  gint fd = g_file_open_tmp("quillo-cli-XXXXXX", &inPath, nullptr);
  if (fd < 0) throw std::runtime_error("no temporary file");
  close(fd);
  // The length is given explicitly, so the input is not cut at a zero byte.
  if (!g_file_set_contents(inPath, input.data(), static_cast<gssize>(input.size()), nullptr))
    throw std::runtime_error("cannot write the input");
  GError* e = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_set_stdin_file_path(launcher, inPath);
  GSubprocess* p = g_subprocess_launcher_spawnv(launcher, args.data(), &e);
  g_object_unref(launcher);
  if (!p) throw std::runtime_error(e->message);
  GBytes *out = nullptr, *err = nullptr;
  // Reads both pipes to their end while waiting for the program, so a full pipe cannot block it. A
  // non-zero exit is not an error here; it is reported through the status.
  if (!g_subprocess_communicate(p, nullptr, nullptr, &out, &err, &e)) {
    std::string why = e->message;
    g_error_free(e);
    throw std::runtime_error("quillo-cli: " + why);
  }
  // Removed only now that the program has ended and can no longer need its input.
  g_unlink(inPath);
  g_free(inPath);
  // GBytes may give a null pointer when it is empty, and a string must not be built from null,
  // hence the fallback to "".
  auto str = [](GBytes* b) {
    gsize n = 0;
    auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
    return std::string(d ? d : "", n);
  };
  // The exit status may be asked for only after the process has ended, which the communicate call
  // above has ensured.
  CliRun r{g_subprocess_get_exit_status(p), str(out), str(err)};
  g_bytes_unref(out);
  g_bytes_unref(err);
  g_object_unref(p);
  return r;
}

// Each optional setting is given a value that shows in the bytes: the narrow 58 mm paper, a drawer
// pulse, an e-bill link and a null upi, which must act as no payment QR.
const char* kReceiptInput = R"({
  "invoice": {"number": "A-9", "issued_at": "2024-03-05T18:40:00Z", "order_type": "counter",
              "lines": [{"name": "Samosa", "qty": 2, "unit_price": 1500, "gross": 3000}],
              "totals": {"subtotal": 3000, "taxable": 3000, "total": 3000}},
  "outlet": {"name": "Stall 7", "paper_width": 58},
  "drawer": true, "ebill": "https://e/b/1", "upi": null
})";

}  // namespace

TEST(Cli, ReceiptWritesTheLayoutBytesOrTheirRendering) {
  Json in = Json::parse(kReceiptInput);
  // These arguments mirror the JSON by hand: drawer true, the same link, and nullopt for the null
  // upi. The 58 passed to renderText below must likewise match the outlet's paper_width.
  Bytes want = receiptBytes(in["invoice"], in["outlet"], true, "https://e/b/1", std::nullopt);
  CliRun raw = cli({"receipt"}, kReceiptInput);
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(test::bytesOf(raw.out), want);
  CliRun text = cli({"receipt", "--text"}, kReceiptInput);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, renderText(want, 58));
}

// For a ticket the width is a top-level paperWidth, whereas the receipt input carries it inside
// the outlet. It is needed twice, to lay the ticket out and to render it.
TEST(Cli, KotUsesThePaperWidthGiven) {
  std::string input = R"({"kot": {"number": "K-0001", "station": "bar", "fired_at": null,
      "lines": [{"name": "Lime Soda", "qty": 2, "addons": ["Salted"], "notes": null}]},
    "order": {"order_type": "takeaway"}, "paperWidth": 58})";
  Json in = Json::parse(input);
  CliRun text = cli({"kot", "--text"}, input);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, renderText(kotBytes(in["kot"], in["order"], 58), 58));
  // A check on literal text, since the comparison above would also pass if the layout itself were
  // wrong: station "bar" is printed in capitals.
  EXPECT_NE(text.out.find("BAR - takeaway"), std::string::npos) << text.out;
}

// Bad input must give status 2, an explanation on standard error and nothing on standard output,
// so that output sent on to a printer holds no partial job.
TEST(Cli, BadInputIsAClearErrorNotACrash) {
  struct Case {
    std::vector<const char*> args;
    std::string input;
    // Matched as a part of the error text, so the wording around it may change. In the --raw case
    // the input also lacks an invoice, which shows that options are checked first.
    const char* message;
  } cases[] = {
      {{"receipt"}, "{not json", "standard input is not valid JSON"},
      {{"receipt"}, "[1]", "must be a JSON object"},
      {{"receipt"}, "{}", "input has no \"invoice\""},
      {{"receipt"}, R"({"invoice": {"number": "A"}})", "invoice has no \"totals\" object"},
      {{"receipt", "--raw"}, "{}", "unknown option --raw"},
      {{"kot"}, R"({"kot": {"number": "K-1", "lines": []}})", "KOT has no \"station\""},
      {{"kot"}, R"({"kot": {"number": "K-1", "station": "x", "lines": []}, "paperWidth": "wide"})", "paperWidth"},
  };
  for (auto& c : cases) {
    CliRun r = cli(c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.input;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.input << " -> " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.input;
  }
}
