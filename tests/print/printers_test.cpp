#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include "pos_core/print/layouts.hpp"
#include "pos_core/print/printers.hpp"
#include "support/print_support.hpp"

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

PrinterConfig usb(const std::string& address) { return PrinterConfig{"usb", address, 9100, 80, false}; }

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (GDir* d = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(d)) removeTree(path + "/" + name);
      g_dir_close(d);
    }
    g_rmdir(path.c_str());
  } else {
    g_remove(path.c_str());
  }
}

// A folder of the test's own, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    gchar* tmp = g_dir_make_tmp("quillo-usb-XXXXXX", nullptr);
    path = tmp;
    g_free(tmp);
  }
  ~TempDir() { removeTree(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A USB printer stand-in: a FIFO, and a thread that reads what a sender writes, a little at a time
// like a printer, until the sender closes or `stopAfter` bytes have come (then it goes away).
class FifoPrinter {
 public:
  explicit FifoPrinter(std::string path, std::size_t stopAfter = SIZE_MAX) : _path(std::move(path)) {
    if (mkfifo(_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + _path + ": " + g_strerror(errno));
    // Held until the thread has its own end, so a sender finds a reader from the first moment.
    _keep = open(_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    _thread = std::thread([this, stopAfter] {
      int fd = open(_path.c_str(), O_RDONLY | O_CLOEXEC);  // returns once a sender has opened
      _opened = true;
      close(_keep.exchange(-1));
      char buf[4096];
      while (_got.size() < stopAfter) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, stopAfter - _got.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        _got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      close(fd);
    });
  }
  ~FifoPrinter() {
    if (_thread.joinable()) {
      // No sender came: be one until the thread is through its open (it may not have reached it
      // yet); it then sees the end at once.
      while (!_opened) {
        int w = open(_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      _thread.join();
    }
    int k = _keep.exchange(-1);
    if (k >= 0) close(k);
  }
  // What came, once the sender has closed (or the reader has gone).
  const std::string& received() {
    _thread.join();
    return _got;
  }
  FifoPrinter(const FifoPrinter&) = delete;
  FifoPrinter& operator=(const FifoPrinter&) = delete;

 private:
  std::string _path;
  std::atomic<int> _keep{-1};
  std::atomic<bool> _opened{false};
  std::string _got;
  std::thread _thread;
};

void writeFile(const std::string& path, const std::string& text) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) << path;
}

// sysfs as the kernel lays it out for printer `lp` on USB port `port`: class/usbmisc/<lp> links to
// the usbmisc entry under the printer's interface, whose "device" links back to that interface;
// the USB device above the interface carries the strings it reported (none when null).
void fakeSysfs(const std::string& sys, const std::string& lp, const std::string& port, const char* manufacturer,
               const char* product) {
  std::string device = sys + "/devices/usb1/" + port;
  std::string entry = device + "/" + port + ":1.0/usbmisc/" + lp;
  ASSERT_EQ(g_mkdir_with_parents(entry.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((sys + "/class/usbmisc").c_str(), 0755), 0);
  ASSERT_EQ(symlink(("../../../" + port + ":1.0").c_str(), (entry + "/device").c_str()), 0);
  std::string target = "../../devices/usb1/" + port + "/" + port + ":1.0/usbmisc/" + lp;
  ASSERT_EQ(symlink(target.c_str(), (sys + "/class/usbmisc/" + lp).c_str()), 0);
  if (manufacturer) writeFile(device + "/manufacturer", manufacturer);
  if (product) writeFile(device + "/product", product);
}

// A bill long enough (a banquet) to be more than a pipe holds at once.
Bytes bigReceipt() {
  Json invoice = Json::parse(R"({"number":"A-7","issued_at":"2024-03-05T18:40:00Z",
    "totals":{"subtotal":0,"taxable":0,"total":0}})");
  Json lines = Json::array();
  for (int i = 0; i < 4000; ++i)
    lines.push_back({{"name", "Paneer Tikka plate " + std::to_string(i)}, {"qty", 1}, {"unit_price", 24000},
                     {"gross", 24000}});
  invoice["lines"] = lines;
  invoice["totals"]["subtotal"] = invoice["totals"]["taxable"] = invoice["totals"]["total"] = 24000 * 4000;
  return receiptBytes(invoice, Json::object(), true, "https://e/b/x", "upi://pay?pa=a@b&am=960000.00");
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

TEST(PrinterConfig, OnlyTheKindsThePlatformOffersAreUsable) {
#ifdef __linux__
  const std::vector<std::string> offered = {"none", "network", "usb"};
#else
  const std::vector<std::string> offered = {"none", "network"};
#endif
  EXPECT_EQ(kindsForPlatform(), offered);
  for (const char* kind : {"none", "network", "usb", "bluetooth", "carrier-pigeon", ""}) {
    PrinterConfig c{kind, "/dev/usb/lp0", 9200, 58, true};
    bool isOffered = std::find(offered.begin(), offered.end(), kind) != offered.end();
    EXPECT_EQ(usable(c), isOffered ? c : PrinterConfig{}) << kind;
  }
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

  kv.m["printer:kitchen"] = R"({"kind":"usb","address":"/dev/usb/lp1","paperWidth":58})";
  p.load();
#ifdef __linux__
  EXPECT_EQ(p.kitchen(), (PrinterConfig{"usb", "/dev/usb/lp1", 9100, 58, false}));
#else
  EXPECT_EQ(p.kitchen(), PrinterConfig{});
#endif
}

TEST(Printers, UnreadableOrUnofferedEntriesLoadAsNoPrinterAndStayStored) {
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{\"kind\":"},
      {"not an object", "[1,2]"},
      {"bluetooth", R"({"kind":"bluetooth","address":"AA:BB:CC"})"},
      {"unknown kind", R"({"kind":"serial","address":"/dev/ttyS0"})"},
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
  // An empty job only asks for the printer's state, which prints nothing.
  drive(Printers::send(network(sim.port()), {}));
  drive(Printers::send(network(sim.port()), test::bytesOf("still here\n")));
  EXPECT_EQ(sim.rendering(1), "    |x\n[truncated command: 1D 28 6B FF FF]\n");
  EXPECT_EQ(sim.rendering(2), "    |still here\n");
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

namespace {

// A blocking connection to the simulator, as a printer's client would open it; -1 when refused.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends DLE EOT n for each n and returns the printer's answers, one byte each.
std::vector<int> askStatus(int fd, std::initializer_list<int> ns) {
  std::vector<int> out;
  for (int n : ns) {
    const unsigned char ask[] = {0x10, 0x04, static_cast<unsigned char>(n)};
    if (write(fd, ask, sizeof ask) != static_cast<ssize_t>(sizeof ask)) return out;
    unsigned char reply = 0;
    if (read(fd, &reply, 1) != 1) return out;
    out.push_back(reply);
  }
  return out;
}

}  // namespace

// Real-time status as an ESC/POS printer reports it: answered at once on the open connection and
// left out of the job; paper out and cover open come from the flags and the control file.
TEST(PrinterSim, AnswersStatusRequestsAndReportsPaperOutFromItsControlFile) {
  TempDir folder;
  const std::string control = folder / "control";
  PrinterSim sim(80, {}, {"--control", control});
  int fd = connectTo(sim.port());
  ASSERT_GE(fd, 0);
  // Ready: printer online, no offline cause, no error, paper present.
  EXPECT_EQ(askStatus(fd, {1, 2, 3, 4}), (std::vector<int>{0x12, 0x12, 0x12, 0x12}));
  ASSERT_TRUE(g_file_set_contents(control.c_str(), "paper-out\n", -1, nullptr));
  EXPECT_EQ(askStatus(fd, {1, 2, 4}), (std::vector<int>{0x1A, 0x32, 0x7E}));
  ASSERT_TRUE(g_file_set_contents(control.c_str(), "cover-open\n", -1, nullptr));
  EXPECT_EQ(askStatus(fd, {1, 2, 4}), (std::vector<int>{0x1A, 0x16, 0x12}));
  // A job around the requests is stored without them; a DLE that asks nothing stays in it.
  const std::string text = "hello\n\x10x\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  EXPECT_EQ(sim.job(1), test::bytesOf(text));

  // Only asking prints nothing; the flag reports paper out whatever the file says.
  PrinterSim out(80, {}, {"--paper-out"});
  fd = connectTo(out.port());
  EXPECT_EQ(askStatus(fd, {4}), (std::vector<int>{0x7E}));
  close(fd);
  // A sender that asks first holds the job back and says why.
  EXPECT_EQ(sendFailure(network(out.port()), test::bytesOf("next\n")), "paper out");
  PrinterSim open(80, {}, {"--cover-open"});
  EXPECT_EQ(sendFailure(network(open.port()), test::bytesOf("next\n")), "cover open");
  ASSERT_TRUE(g_file_set_contents(control.c_str(), "", -1, nullptr));  // the cover closed again
  drive(Printers::send(network(sim.port()), test::bytesOf("then\n")));
  EXPECT_EQ(sim.job(2), test::bytesOf("then\n"));
  EXPECT_FALSE(out.hasJob(1));
}

TEST(PrinterSim, RefusesConnectionsForAWhileThenTakesJobsOnTheSamePort) {
  PrinterSim sim(80, {}, {"--refuse-for", "2"});
  EXPECT_EQ(connectTo(sim.port()), -1);
  EXPECT_NE(sendFailure(network(sim.port())).find("Connection refused"), std::string::npos);
  int fd = -1;
  test::pumpUntil(
      [&] {
        if ((fd = connectTo(sim.port())) >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      },
      15000);
  ASSERT_GE(fd, 0);
  close(fd);
  drive(Printers::send(network(sim.port()), test::bytesOf("at last\n")));
  EXPECT_EQ(sim.rendering(2), "    |at last\n");
}

TEST(UsbPrinters, ListsPrinterDevicesInNumberOrderWithTheNamesTheyReport) {
  TempDir root;
  std::string dev = root / "dev";
  std::string sys = root / "sys";
  ASSERT_EQ(g_mkdir_with_parents(dev.c_str(), 0755), 0);
  for (const char* lp : {"lp10", "lp2", "lp0", "lp3", "lpt1", "lp"}) ASSERT_EQ(mkfifo((dev + "/" + lp).c_str(), 0600), 0);
  writeFile(dev + "/lp1", "");                          // a file, not a device
  ASSERT_EQ(g_mkdir((dev + "/lp4").c_str(), 0755), 0);  // nor is a folder
  fakeSysfs(sys, "lp0", "1-1", "EPSON\n", "TM-T82\n");
  fakeSysfs(sys, "lp2", "1-2", nullptr, nullptr);         // a device that names itself not at all
  fakeSysfs(sys, "lp3", "1-3", nullptr, "  TM-T20II \n");  // or gives its product only
  std::string sysClass = sys + "/class/usbmisc";          // nothing there for lp10

  using List = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Printers::usbDevicesIn(dev, sysClass), (List{{"EPSON TM-T82", dev + "/lp0"},
                                                         {"USB printer lp2", dev + "/lp2"},
                                                         {"TM-T20II", dev + "/lp3"},
                                                         {"USB printer lp10", dev + "/lp10"}}));
  EXPECT_EQ(Printers::usbDevicesIn(dev, root / "no-sys"), (List{{"USB printer lp0", dev + "/lp0"},
                                                                {"USB printer lp2", dev + "/lp2"},
                                                                {"USB printer lp3", dev + "/lp3"},
                                                                {"USB printer lp10", dev + "/lp10"}}));
  EXPECT_EQ(Printers::usbDevicesIn(root / "no-dev", sysClass), List{});
  EXPECT_EQ(Printers::usbDevicesIn(dev + "/lp1", sysClass), List{});
}

TEST(UsbSend, AReceiptLargerThanThePipeArrivesByteForByte) {
  TempDir dir;
  FifoPrinter printer(dir / "lp0");
  Bytes receipt = bigReceipt();
  ASSERT_GT(receipt.size(), 4u * 65536u);  // several pipe buffers: the writer must wait and go on
  drive(Printers::send(usb(dir / "lp0"), receipt), 15000);
  Bytes got = test::bytesOf(printer.received());
  EXPECT_EQ(got.size(), receipt.size());
  EXPECT_TRUE(got == receipt);
}

TEST(UsbSend, FailuresSayWhatWentWrongAndTouchNothing) {
  TempDir dir;
  std::string file = dir / "lp1";
  writeFile(file, "earlier job");
  std::string unread = dir / "lp2";
  ASSERT_EQ(mkfifo(unread.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string address;
    std::string message;
  };
  std::vector<Case> cases = {
      {"nothing at the path", dir / "lp0", "Printer not connected"},
      {"a FIFO nobody reads", unread, "Printer not connected"},
      {"a regular file", file, file + " is not a printer device"},
      {"a folder", dir.path, "Cannot print to " + dir.path + ": " + g_strerror(EISDIR)},
      {"no address", "", "No USB printer chosen"},
  };
  // Read-only for its owner, with a reader, so only the permission stands in the way. Root may
  // write anything, so it is only tried as someone else.
  std::string locked = dir / "lp3";
  ASSERT_EQ(mkfifo(locked.c_str(), 0400), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0400), 0);
  int lockedReader = open(locked.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(lockedReader, 0);
  if (geteuid() != 0) cases.push_back({"no permission", locked, "Cannot print to " + locked + ": " + g_strerror(EACCES)});

  for (auto& c : cases) EXPECT_EQ(sendFailure(usb(c.address)), c.message) << c.name;
  close(lockedReader);
  EXPECT_EQ(test::readFile(file), "earlier job");
  EXPECT_FALSE(g_file_test((dir / "lp0").c_str(), G_FILE_TEST_EXISTS)) << "a send created the device path";
}

TEST(UsbSend, APrinterThatGoesAwayMidJobIsNotConnectedAndDoesNotEndTheProgram) {
  // A network connection elsewhere may have set the signal aside for the whole program already;
  // the default action shows whether a send keeps its SIGPIPE to itself.
  auto before = std::signal(SIGPIPE, SIG_DFL);
  TempDir dir;
  FifoPrinter printer(dir / "lp0", /*stopAfter=*/1000);
  EXPECT_EQ(sendFailure(usb(dir / "lp0"), Bytes(300000, 'x')), "Printer not connected");
  EXPECT_EQ(printer.received().size(), 1000u);
  std::signal(SIGPIPE, before);
}

TEST(UsbSend, APrinterThatStopsTakingBytesFailsInTimeWhileTheMainLoopRuns) {
  TempDir dir;
  std::string path = dir / "lp0";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int stalled = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // like a printer out of paper
  ASSERT_GE(stalled, 0);
  int ticks = 0;
  GSourceFunc tick = [](gpointer n) -> gboolean {
    ++*static_cast<int*>(n);
    return G_SOURCE_CONTINUE;
  };
  guint timer = g_timeout_add(50, tick, &ticks);
  auto start = std::chrono::steady_clock::now();
  std::string why = sendFailure(usb(path), Bytes(300000, 'x'));
  auto took = std::chrono::steady_clock::now() - start;
  g_source_remove(timer);
  close(stalled);
  EXPECT_EQ(why, "Printer did not take the job in time");
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(13));
  EXPECT_GT(ticks, 100) << "the main loop stood still during the send";  // 200 if it never waits
}
