// Runs the built quillo-cli binary: what support staff type is what is tested.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pos_core/core/json.hpp"

using pos::Json;

namespace {

// What one run left behind. The status stays -1 until the process has ended.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Reads the whole file unchanged. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the binary through the shell with its input from a file and its errors sent to another,
// because popen offers a pipe in one direction only. The arguments are pasted in unquoted, so the
// shell splits them and the caller must quote what belongs together, as the GSTIN with spaces
// does.
CliRun cli(const std::string& args, const std::string& input) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/quillo-cli-test-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  std::string in = std::string(dir) + "/in.json", err = std::string(dir) + "/err.txt";
  // The unnamed stream is closed at the end of this statement, so the input is fully written
  // before the command opens it.
  std::ofstream(in, std::ios::binary) << input;
  std::string cmd = std::string("'") + QUILLO_CLI_PATH + "' " + args + " < '" + in + "' 2> '" + err + "'";
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command to finish. The error file is complete only after that, so it is
  // read further down.
  int st = pclose(p);
  // A run ended by a signal becomes 128 plus its number, for example 139 for signal 11, so a crash
  // cannot pass for the status 2 of refused input.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  r.err = slurp(err);
  std::remove(in.c_str());
  std::remove(err.c_str());
  // rmdir removes only an empty directory, hence both files go first.
  rmdir(dir);
  return r;
}

const char* kWorkedExample = R"({
  "lines": [
    {"id": "l1", "name": "Paneer", "qty": 2, "unitPrice": 15000, "rateBps": 500},
    {"id": "l2", "name": "Soda", "hsnSac": "2202", "qty": 1, "unitPrice": 10000, "rateBps": 1800}
  ],
  "interState": false, "discount": 1000, "serviceChargeBps": 1000, "roundOff": true, "composition": false
})";

}  // namespace

// Paneer's share of the discount is 1000 x 30000 / 40000 = 750. Service charge is 10 % of the
// remaining 29250, so 2925, and the taxable value is 32175. The expected objects are compared
// whole, which makes an extra or renamed field fail as well.
TEST(Cli, CalcPrintsTheResult) {
  CliRun r = cli("calc", kWorkedExample);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["total"], 46400);
  EXPECT_EQ(j["roundOff"], -40);
  EXPECT_EQ(j["serviceCharge"], 3900);
  EXPECT_EQ(j["lines"][0], Json::parse(R"({"name": "Paneer", "hsnSac": null, "qty": 2, "unitPrice": 15000,
      "rateBps": 500, "gross": 30000, "discount": 750, "serviceCharge": 2925, "taxable": 32175, "cgst": 804,
      "sgst": 804, "igst": 0, "cess": 0})"));
  EXPECT_EQ(j["byRate"][1], Json::parse(R"({"rateBps": 1800, "hsnSac": null, "qty": 1, "taxable": 10725,
      "cgst": 966, "sgst": 966, "igst": 0, "cess": 0})"));

  CliRun compact = cli("calc --compact", kWorkedExample);
  ASSERT_EQ(compact.status, 0);
  // A single newline means that the document is on one line and ends with a line break. Its
  // content must equal the indented form.
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  EXPECT_EQ(Json::parse(compact.out), j);
}

TEST(Cli, BillPrintsThePreview) {
  const char* input = R"({
    "order": {"id": "o1", "order_type": "takeaway", "updated_at": "2025-01-02T11:00:00.000Z",
      "lines": [
        {"id": "l1", "name": "Burger", "qty": 2, "unit_price": 15000, "rate_bps": 500, "packaging": 1000,
         "addons": [{"id": "a1", "name": "Cheese", "price": 0}], "status": "fired", "kind": "item"},
        {"id": "l2", "name": "Water", "qty": 1, "unit_price": 3000, "rate_bps": 1800, "price_includes_tax": true,
         "packaging": 500, "status": "fired"}]},
    "outlet": {"name": "Cafe Blue", "state_code": "29", "service_charge_bps": 1000,
      "charges": [{"id": "c2", "name": "Container", "type": "pct", "value": 500, "rate_bps": 1800, "auto": true}]}
  })";
  CliRun r = cli("bill", input);
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"amount", "discountName", "scBps", "pos", "lines", "calc"}));
  EXPECT_EQ(j["scBps"], 0);
  EXPECT_TRUE(j["discountName"].is_null());
  // Two items, two packaging groups and one charge. The groups differ in rate and in whether tax
  // is included: 2 x 1000 for the burgers and 500 for the water, whose missing kind counts as an
  // item.
  ASSERT_EQ(j["lines"].size(), 5u);
  EXPECT_EQ(j["lines"][2]["id"], "packaging-00500|1");
  EXPECT_EQ(j["lines"][3]["id"], "packaging-01800|0");
  EXPECT_EQ(j["lines"][4]["unit_price"], 1650);  // 5 % of 33000
  EXPECT_EQ(j["calc"]["lines"][0]["name"], "Burger + Cheese");
  // The outlet does not mention round_off, so the total must be a whole number of rupees.
  EXPECT_EQ(j["calc"]["total"].get<int64_t>() % 100, 0);
}

// The shell quotes pass the spaces on to the program, which must trim them and accept small
// letters. A refusal leaves standard output empty, so a script reading it never takes an error for
// an answer.
TEST(Cli, GstinSaysValidWithTheStateOrOneLineAndStatus2) {
  CliRun ok = cli("gstin ' 29aagcb7383j1z4 '", "");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "valid 29 Karnataka\n");
  EXPECT_EQ(ok.err, "");
  struct Case {
    const char* args;
    const char* err;
  } cases[] = {
      {"gstin 29AAGCB7383J1Z5", "quillo-cli gstin: The GSTIN's last character does not match: check it for a typing mistake.\n"},
      {"gstin 41AAGCB7383J1Z4", "quillo-cli gstin: The GSTIN starts with 41, which is not a GST state code.\n"},
      {"gstin", "quillo-cli gstin: give one GSTIN, e.g. quillo-cli gstin 27AAPFU0939F1ZV\n"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args, "");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// Scripts and support staff rely on three things here: status 2, an empty standard output and
// exactly one line of error. The rows go from broken JSON through unknown fields and options to
// amounts too large to bill. An empty message means that only the command prefix is checked. The
// deeply nested row must end in an error as well, not in a crash.
TEST(Cli, MalformedInputIsAOneLineErrorWithStatus2) {
  struct Case {
    const char* args;
    std::string input;
    const char* message;  // start of the error after the command prefix
  } cases[] = {
      {"calc", "", "invalid JSON"},
      {"calc", "{\"lines\": [", "invalid JSON"},
      {"calc", "not json", "invalid JSON"},
      {"calc", "[]", "input: expected an object"},
      {"calc", R"({"lines": [{"qty": 1, "unitPrice": 1, "rateBps": 1, "x": 1}]})", "lines[0].x: unknown field"},
      {"calc", R"({"lines": [{"qty": 1e400, "unitPrice": 1, "rateBps": 1}]})", ""},
      {"calc", R"({"lines": [{"qty": 1, "unitPrice": 9007199254740992, "rateBps": 500},
                             {"qty": 1, "unitPrice": 9007199254740992, "rateBps": 500}]})", "Line 2"},
      {"calc", R"({"lines": [{"qty": 1, "unitPrice": 100, "rateBps": 99999}]})", "Line 1 \"\": GST rate"},
      {"calc", R"({"lines": [], "serviceChargeBps": 1000000})", "Service charge rate"},
      {"calc", std::string(200000, '[') + std::string(200000, ']'), ""},
      {"calc --pretty", kWorkedExample, "unknown option --pretty"},
      {"bill", R"({"order": {}})", "outlet: expected an object"},
      {"bill", R"({"order": [], "outlet": {}})", "order: expected an object"},
      {"bill", R"({"order": {}, "outlet": {}, "extra": 1})", "extra: unknown field"},
      {"bill", R"({"order": {"lines": []}, "outlet": {}})", "The outlet has no state_code"},
      {"bill", R"({"order": {"lines": [{"name": "Tea", "qty": 1, "unit_price": 100}]}, "outlet": {"state_code": "29"}})",
       "Line \"Tea\": \"rate_bps\""},
      {"bill", R"({"order": {"lines": [{"name": "Tea", "qty": 1e300, "unit_price": 100, "rate_bps": 0}],
                   "discount_bps": 9223372036854775807}, "outlet": {"state_code": "29"}})",
       "Line \"Tea\": amount out of range"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args, c.input);
    // The input is cut to 80 characters because one row is 400000 brackets long and would flood
    // the report.
    std::string what = std::string(c.args) + " <<< " + c.input.substr(0, 80);
    EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << what;
    ASSERT_FALSE(r.err.empty()) << what;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    // Both commands used here have four letters, so the cut drops options: "calc --pretty" gives
    // the prefix "quillo-cli calc: ". A command of another length would need a different rule.
    std::string prefix = std::string("quillo-cli ") + std::string(c.args).substr(0, 4) + ": ";
    EXPECT_EQ(r.err.rfind(prefix + c.message, 0), 0u) << what << ": " << r.err;
  }
}
