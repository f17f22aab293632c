#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pos_core/print/layouts.hpp"
#include "pos_core/print/printers.hpp"
#include "print_support.hpp"

using namespace pos;
using pos::test::drive;
using pos::test::MapKv;
using pos::test::network;
using pos::test::PrinterSim;

namespace {

std::string sendFailure(PrinterConfig c, Bytes b = {0x1B, 0x40}) {
  try {
    drive(Printers::send(std::move(c), std::move(b)), 15000);
  } catch (const PrintError& e) {
    return e.what();
  }
  return "(sent)";
}

}  // namespace

TEST(PrinterConfig, FromJsonFillsDefaultsAndReadsDrawerStrictly) {
  struct Case {
    const char* name;
    Json in;
    PrinterConfig want;
  } cases[] = {
      {"nothing", Json(), PrinterConfig{}},
      {"not an object", Json::array({1, 2}), PrinterConfig{}},
      {"empty object", Json::object(), PrinterConfig{}},
      {"network without port and paper", Json::parse(R"({"kind":"network","address":"10.0.0.9"})"),
       PrinterConfig{"network", "10.0.0.9", 9100, 80, false}},
      {"all keys", Json::parse(R"({"kind":"network","address":"p","port":9200,"paperWidth":58,"drawer":true})"),
       PrinterConfig{"network", "p", 9200, 58, true}},
      {"drawer given as yes", Json::parse(R"({"drawer":"yes"})"), PrinterConfig{}},
      {"drawer given as 1", Json::parse(R"({"drawer":1})"), PrinterConfig{}},
      {"wrong kinds of values", Json::parse(R"({"kind":5,"address":null,"port":"9100","paperWidth":[58]})"),
       PrinterConfig{}},
      {"port beyond int keeps its side", Json::parse(R"({"port":99999999999})"),
       PrinterConfig{"none", "", 2147483647, 80, false}},
  };
  for (auto& c : cases) EXPECT_EQ(PrinterConfig::fromJson(c.in), c.want) << c.name;
}

TEST(PrinterConfig, ToJsonKeepsKeyOrderAndRoundTrips) {
  PrinterConfig c{"network", "192.168.1.50", 9100, 58, true};
  EXPECT_EQ(c.toJson().dump(), R"({"kind":"network","address":"192.168.1.50","port":9100,"paperWidth":58,"drawer":true})");
  EXPECT_EQ(PrinterConfig::fromJson(c.toJson()), c);
  EXPECT_EQ(PrinterConfig{}.toJson().dump(), R"({"kind":"none","address":"","port":9100,"paperWidth":80,"drawer":false})");
}

TEST(PrinterConfig, Labels) {
  EXPECT_EQ((PrinterConfig{"network", "192.168.1.50", 9100, 80, false}.label()), "Network 192.168.1.50:9100");
  EXPECT_EQ((PrinterConfig{"bluetooth", "AA:BB", 9100, 80, false}.label()), "Bluetooth AA:BB");
  EXPECT_EQ((PrinterConfig{"usb", "/dev/usb/lp0", 9100, 80, false}.label()), "USB /dev/usb/lp0");
  EXPECT_EQ(PrinterConfig{}.label(), "No printer");
  EXPECT_EQ((PrinterConfig{"serial", "x", 1, 80, false}.label()), "No printer");
}

TEST(PrinterConfig, ThePlatformOffersNoneAndNetworkOnly) {
  EXPECT_EQ(kindsForPlatform(), (std::vector<std::string>{"none", "network"}));
  PrinterConfig net = network(9100);
  EXPECT_EQ(usable(net), net);
  for (const char* kind : {"usb", "bluetooth", "carrier-pigeon"}) {
    PrinterConfig c = net;
    c.kind = kind;
    EXPECT_EQ(usable(c), PrinterConfig{}) << kind;
  }
  EXPECT_TRUE(Printers::usbDevices().empty());
  EXPECT_TRUE(Printers::bluetoothDevices().empty());
}

TEST(Printers, StartAsNoneAndLoadWhatIsStored) {
  MapKv kv;
  kv.m["printer:receipt"] = R"({"kind":"network","address":"10.0.0.5","drawer":true})";
  Printers p(kv);
  EXPECT_EQ(p.receipt(), PrinterConfig{});
  EXPECT_EQ(p.kitchen(), PrinterConfig{});
  p.load();
  EXPECT_EQ(p.receipt(), (PrinterConfig{"network", "10.0.0.5", 9100, 80, true}));
  EXPECT_EQ(p.kitchen(), PrinterConfig{});  // no entry
}

TEST(Printers, UnreadableOrUnofferedEntriesLoadAsNoPrinterAndStayStored) {
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{\"kind\":"},
      {"not an object", "[1,2]"},
      {"usb", R"({"kind":"usb","address":"/dev/usb/lp0"})"},
      {"bluetooth", R"({"kind":"bluetooth","address":"AA:BB:CC"})"},
  };
  for (auto& c : cases) {
    MapKv kv;
    kv.m["printer:kitchen"] = c.stored;
    Printers p(kv);
    p.save("kitchen", network(9100));  // something current, to see load replace it
    kv.m["printer:kitchen"] = c.stored;
    p.load();
    EXPECT_EQ(p.kitchen(), PrinterConfig{}) << c.name;
    EXPECT_EQ(kv.m["printer:kitchen"], c.stored) << c.name;
  }
}

TEST(Printers, SaveStoresUnderTheRoleAndMakesItCurrent) {
  MapKv kv;
  Printers p(kv);
  PrinterConfig bill = network(9100);
  bill.drawer = true;
  PrinterConfig kitchen = network(9101, 58);
  p.save("receipt", bill);
  p.save("kitchen", kitchen);
  EXPECT_EQ(p.receipt(), bill);
  EXPECT_EQ(p.kitchen(), kitchen);
  EXPECT_EQ(kv.m.at("printer:receipt"), bill.toJson().dump());
  EXPECT_EQ(kv.m.at("printer:kitchen"), kitchen.toJson().dump());

  Printers next(kv);  // the next start
  next.load();
  EXPECT_EQ(next.receipt(), bill);
  EXPECT_EQ(next.kitchen(), kitchen);

  EXPECT_THROW(p.save("bar", bill), std::invalid_argument);
  EXPECT_EQ(kv.m.count("printer:bar"), 0u);
  EXPECT_EQ(p.kitchen(), kitchen);
}

TEST(PrinterSend, KindsThatCannotPrintFailWithTheirMessage) {
  PrinterConfig c = network(9100);
  struct Case {
    const char* kind;
    const char* message;
  } cases[] = {
      {"none", "No printer set up"},
      {"", "No printer set up"},
      {"serial", "No printer set up"},
      {"bluetooth", "Bluetooth printing is not available on this device"},
      {"usb", "USB printing is not available on this device - use a network or Bluetooth printer"},
  };
  for (auto& k : cases) {
    c.kind = k.kind;
    EXPECT_EQ(sendFailure(c), k.message) << k.kind;
  }
}

TEST(PrinterSend, APortOutsideTheTcpRangeFailsInsteadOfWrapping) {
  PrinterSim sim;
  // 65536 + the simulator's port would reach the simulator if the port were cut to 16 bits.
  for (int port : {0, -1, 65536, 65536 + sim.port()}) {
    std::string why = sendFailure(network(port));
    EXPECT_NE(why.find("not between 1 and 65535"), std::string::npos) << port << ": " << why;
  }
  EXPECT_EQ(sim.jobCount(), 0);
}

TEST(PrinterSend, AClosedPortFailsWithTheSystemsText) {
  std::string why = sendFailure(network(test::closedPort()));
  EXPECT_NE(why.find("Connection refused"), std::string::npos) << why;
}

TEST(PrinterSend, AReceiptArrivesAtTheSimulatorByteForByte) {
  PrinterSim sim;
  Json invoice = Json::parse(R"({"number":"A-1","issued_at":"2024-03-05T18:40:00Z",
    "lines":[{"name":"Chai ₹","qty":1,"unit_price":2000,"gross":2000}],
    "totals":{"subtotal":2000,"taxable":2000,"total":2000}})");
  Bytes receipt = receiptBytes(invoice, Json::object(), true, "https://e/b/x", "upi://pay?pa=a@b&am=20.00");
  drive(Printers::send(network(sim.port()), receipt));
  EXPECT_EQ(sim.job(1), receipt);
  std::string text = sim.rendering(1);
  EXPECT_NE(text.find("[QR: upi://pay?pa=a@b&am=20.00]"), std::string::npos) << text;
  EXPECT_NE(text.find("[drawer pulse: pin 2, 50 ms on, 500 ms off]"), std::string::npos) << text;
  EXPECT_NE(sim.stdoutText().find(text), std::string::npos);
}

TEST(PrinterSend, TwoSendsAtOnceUseTheirOwnConnections) {
  PrinterSim sim;
  Bytes a = test::bytesOf(std::string(200000, 'a') + "\n");
  Bytes b = test::bytesOf("b\n");
  auto first = Printers::send(network(sim.port()), a);
  auto second = Printers::send(network(sim.port()), b);
  drive(first);
  drive(second);
  std::vector<Bytes> got = {sim.job(1), sim.job(2)};
  EXPECT_TRUE((got[0] == a && got[1] == b) || (got[0] == b && got[1] == a));
}

TEST(PrinterSim, SurvivesMalformedAndTruncatedJobsAndGoesOn) {
  PrinterSim sim;
  drive(Printers::send(network(sim.port()), test::bytesOf(std::string("x\x1D(k\xFF\xFF", 6))));
  drive(Printers::send(network(sim.port()), {}));
  drive(Printers::send(network(sim.port()), test::bytesOf("still here\n")));
  EXPECT_EQ(sim.rendering(1), "    |x\n[truncated command: 1D 28 6B FF FF]\n");
  EXPECT_EQ(sim.rendering(2), "");
  EXPECT_EQ(sim.rendering(3), "    |still here\n");
}

TEST(PrinterSim, ARestartGoesOnAfterTheJobsAlreadyStored) {
  gchar* tmp = g_dir_make_tmp("quillo-sim-XXXXXX", nullptr);
  std::string dir = tmp;
  g_free(tmp);
  ASSERT_TRUE(g_file_set_contents((dir + "/job-0041.bin").c_str(), "old", 3, nullptr));
  PrinterSim sim(80, dir);
  drive(Printers::send(network(sim.port()), test::bytesOf("new\n")));
  EXPECT_EQ(sim.job(42), test::bytesOf("new\n"));
  EXPECT_EQ(test::readFile(dir + "/job-0041.bin"), "old");
}
