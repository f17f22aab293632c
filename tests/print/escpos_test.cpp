/*
 * Checks the receipt builder byte by byte: commands and text are appended to a buffer that starts
 * with a fixed five-byte initialisation, and the tests compare what follows it. Command tests
 * compare hex, while tests of plain text compare characters. Widths are measured on the original
 * text and folding to printable ASCII comes afterwards, which explains the expected line breaks
 * and padding. Modes set by a compound call such as center or a bold pair must be undone before it
 * returns, because they would otherwise carry over to the next line.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/print/escpos.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::hex;

namespace {

// Five bytes long; the helpers below skip exactly that many, so a change to the initialisation
// must change them too.
const std::string kInit = "1B 40 1B 74 00";

// What a builder appended after its initialisation.
std::string after(const EscPos& p) {
  // Kept in a local so that both iterators come from the same container, even if bytes() returns a
  // copy.
  Bytes b = p.bytes();
  return hex(Bytes(b.begin() + 5, b.end()));
}

// Meant for builders that were given only text; commands would appear in the string as raw control
// bytes.
std::string textOf(const EscPos& p) {
  Bytes b = p.bytes();
  return std::string(b.begin() + 5, b.end());
}

}  // namespace

// Only 58 selects 32 characters. Other values, zero and negatives included, fall back to 48
// instead of being refused.
TEST(EscPos, ConstructionInitialisesAndPicksTheLineWidth) {
  struct Case {
    int mm, width;
  } cases[] = {{58, 32}, {80, 48}, {76, 48}, {0, 48}, {-58, 48}};
  for (auto c : cases) {
    EscPos p(c.mm);
    EXPECT_EQ(p.width(), c.width) << c.mm;
    EXPECT_EQ(hex(p.bytes()), kInit);
  }
}

// The size byte holds width - 1 in its high half and height - 1 in its low half: 3x1 gives 20, 1x2
// gives 01 and 8x8 gives 77. A cut begins with the same bytes as a feed, so callers need not feed
// first.
TEST(EscPos, CommandsAppendTheirExactBytes) {
  struct Case {
    const char* name;
    std::function<void(EscPos&)> run;
    const char* bytes;
  } cases[] = {
      {"align left", [](EscPos& p) { p.align(0); }, "1B 61 00"},
      {"align centre", [](EscPos& p) { p.align(1); }, "1B 61 01"},
      {"align right", [](EscPos& p) { p.align(2); }, "1B 61 02"},
      {"bold on", [](EscPos& p) { p.bold(true); }, "1B 45 01"},
      {"bold off", [](EscPos& p) { p.bold(false); }, "1B 45 00"},
      {"size 1x1", [](EscPos& p) { p.size(1, 1); }, "1D 21 00"},
      {"size 1x2", [](EscPos& p) { p.size(1, 2); }, "1D 21 01"},
      {"size 2x2", [](EscPos& p) { p.size(2, 2); }, "1D 21 11"},
      {"size 3x1", [](EscPos& p) { p.size(3, 1); }, "1D 21 20"},
      {"size 8x8", [](EscPos& p) { p.size(8, 8); }, "1D 21 77"},
      {"feed", [](EscPos& p) { p.feed(); }, "1B 64 04"},
      {"cut", [](EscPos& p) { p.cut(); }, "1B 64 04 1D 56 42 00"},
      {"drawer", [](EscPos& p) { p.pulseDrawer(); }, "1B 70 00 19 FA"},
      {"raw", [](EscPos& p) { p._raw({0x00, 0xFF, 0x1B}); }, "00 FF 1B"},
      {"text has no line feed", [](EscPos& p) { p.text("Hi"); }, "48 69"},
      {"line", [](EscPos& p) { p.line("Hi"); }, "48 69 0A"},
      {"empty line", [](EscPos& p) { p.line(""); }, "0A"},
  };
  for (auto& c : cases) {
    // A fresh builder for each case, so the bytes after the initialisation belong to one command
    // alone.
    EscPos p(80);
    c.run(p);
    EXPECT_EQ(after(p), c.bytes) << c.name;
  }
}

// Arguments must be checked before anything is appended: half a command in the buffer would make
// the printer take the following text as its parameter.
TEST(EscPos, OutOfRangeModesAreRefused) {
  EscPos p(80);
  EXPECT_THROW(p.size(0, 1), std::invalid_argument);
  EXPECT_THROW(p.size(1, 9), std::invalid_argument);
  EXPECT_THROW(p.align(3), std::invalid_argument);
  EXPECT_THROW(p.align(-1), std::invalid_argument);
  EXPECT_EQ(hex(p.bytes()), kInit);  // nothing half-written
}

// Space to tilde pass unchanged and a rupee sign grows to three characters. Other characters give
// one "?" per UTF-16 unit, and malformed input one per byte. Tabs and line feeds are folded too,
// so text cannot break a line by itself.
TEST(EscPos, AsciiFoldsToPrintableBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Café ₹50", "Caf? Rs.50"},
      {"₹₹", "Rs.Rs."},
      {"a😀b", "a??b"},  // outside the BMP: two UTF-16 code units
      {"tab\there\nnl", "tab?here?nl"},
      {" ~", " ~"},
      {"\x7F", "?"},
      {"bad\xFFutf8", "bad?utf8"},
      {"cut\xE2\x82", "cut??"},  // a sequence cut short: one mark per byte
      {"", ""},
  };
  for (auto c : cases) EXPECT_EQ(EscPos::_ascii(c.in), c.out) << c.in;
}

TEST(EscPos, TextAndLineSendOnlyFoldedBytes) {
  EscPos p(80);
  p.line("tab\there ₹50 bad\xFF");
  EXPECT_EQ(textOf(p), "tab?here Rs.50 bad?\n");
  EscPos t(80);
  t.text("Café ₹50");  // characters only: text never draws
  EXPECT_EQ(textOf(t), "Caf? Rs.50");
}

// Words are joined while they fit: "hello world" is 5 + 1 + 5 = 11 and just fits 11, and "foo"
// starts a new line. A word longer than the line is cut into pieces, starting on a line of its
// own. Empty text still gives one empty line.
TEST(EscPos, WrapFollowsTheGreedyRule) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    int width;
    V lines;
  } cases[] = {
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"hello world foo", 11, {"hello world", "foo"}},
      {"hello world", 5, {"hello", "world"}},
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},
      {"", 10, {""}},
      {"a b c", 0, {"a b c"}},                   // below 1: the text whole
      {"a b c", -3, {"a b c"}},
      {"  2 x 150.00", 20, {"2 x 150.00"}},       // leading blanks are empty words and vanish
      {"Item  Qty x Rate", 20, {"Item  Qty x Rate"}},  // inner double blanks stay
      {"₹₹₹₹ ab", 4, {"₹₹₹₹", "ab"}},            // a rupee sign counts one
      // The cut counts UTF-16 code units; a half of a split pair becomes U+FFFD.
      {"😀😀😀", 3, {"😀\uFFFD", "\uFFFD😀"}},
      {"😀", 1, {"\uFFFD", "\uFFFD"}},
      {"aaa😀b", 4, {"aaa\uFFFD", "\uFFFDb"}},
  };
  for (auto& c : cases) EXPECT_EQ(EscPos::wrap(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

TEST(EscPos, RuleFillsTheLine) {
  EscPos p80(80), p58(58), eq(80);
  p80.rule();
  p58.rule();
  eq.rule("=");
  EXPECT_EQ(textOf(p80), std::string(48, '-') + '\n');
  EXPECT_EQ(textOf(p58), std::string(32, '-') + '\n');
  EXPECT_EQ(textOf(eq), std::string(48, '=') + '\n');
}

TEST(EscPos, PairPutsTheRightTextFlushRight) {
  struct Case {
    const char* name;
    std::string left, right;
    std::string printed;
  } cases[] = {
      {"plain", "Subtotal", "320.00", "Subtotal" + std::string(34, ' ') + "320.00\n"},
      {"empty left", "", "Rs.5.00", std::string(41, ' ') + "Rs.5.00\n"},
      {"empty right", "Dine-in", "", "Dine-in" + std::string(41, ' ') + "\n"},
      {"left longer than the line",
       "Chicken Biryani Family Pack with Raita and Salan and a large Gulab Jamun", "1250.00",
       "Chicken Biryani Family Pack with Raita\n"
       "and Salan and a large Gulab Jamun" + std::string(8, ' ') + "1250.00\n"},
      {"right as wide as the line", "Total", std::string(48, 'x'), "Total" + std::string(48, 'x') + "\n"},
      {"rupee counts one", "Price", "₹5", "Price" + std::string(41, ' ') + "Rs.5\n"},
  };
  for (auto& c : cases) {
    EscPos p(80);
    p.pair(c.left, c.right);
    EXPECT_EQ(textOf(p), c.printed) << c.name;
  }
}

// The exact limit: 41 + 1 + 6 = 48 fills the line, and one more letter on the left would wrap.
TEST(EscPos, PairLeavesOneBlankBeforeTheRightText) {
  // a = 48 - 6 = 42: the left text wraps at 41, so the longest left line still has a blank.
  EscPos p(80);
  std::string left = std::string(41, 'a');
  p.pair(left, "123.45");
  EXPECT_EQ(textOf(p), left + " 123.45\n");
}

// The line feed comes before bold is switched off. On 58 mm paper the gap is 32 - 5 - 4 = 23
// blanks.
TEST(EscPos, BoldPairIsWrappedInBoldCommands) {
  EscPos p(58);
  p.pair("TOTAL", "9.00", true);
  EXPECT_EQ(after(p), "1B 45 01 " + hex(test::bytesOf("TOTAL" + std::string(23, ' ') + "9.00\n")) + " 1B 45 00");
}

// Modes are switched on in the order alignment, bold, size and undone in reverse. Bold and size
// commands appear only when asked for, and an empty text still feeds one line.
TEST(EscPos, CenterSetsAndResetsItsModes) {
  EscPos empty(80);
  empty.center("");
  EXPECT_EQ(after(empty), "1B 61 01 0A 1B 61 00");

  EscPos big(80);
  big.center("Hi", true, true);
  EXPECT_EQ(after(big), "1B 61 01 1B 45 01 1D 21 11 48 69 0A 1D 21 00 1B 45 00 1B 61 00");

  EscPos bold(80);
  bold.center("Hi", true);
  EXPECT_EQ(after(bold), "1B 61 01 1B 45 01 48 69 0A 1B 45 00 1B 61 00");
}

// Double-width characters halve the line: 32 / 2 = 16. "Quillo Cafe and" takes 15, so "Bar" moves
// to the next line.
TEST(EscPos, BigCenterWrapsAtHalfTheLine) {
  EscPos p(58);  // 16 characters when big
  p.center("Quillo Cafe and Bar Koregaon", false, true);
  Bytes b = p.bytes();
  // Skips the initialisation and then 3 bytes of alignment and 3 of size; the same two modes are
  // reset in the last 6 bytes.
  std::string body(b.begin() + 5 + 6, b.end() - 6);
  EXPECT_EQ(body, "Quillo Cafe and\nBar Koregaon\n");
}

// The length in the store command counts three parameter bytes besides the data: 3 + 3 = 6, sent
// as 06 00 with the low byte first.
TEST(EscPos, QrStoresTheDataWithItsLength) {
  EscPos p(80);
  p.qr("abc");
  EXPECT_EQ(after(p),
            "1B 61 01 "
            "1D 28 6B 04 00 31 41 32 00 "
            "1D 28 6B 03 00 31 43 06 "
            "1D 28 6B 03 00 31 45 31 "
            "1D 28 6B 06 00 31 50 30 61 62 63 "
            "1D 28 6B 03 00 31 51 30 "
            "1B 61 00");
}

// 300 + 3 = 303, which is 12F in hex and so goes out as 2F 01.
TEST(EscPos, QrOf300BytesGetsATwoByteLength) {
  EscPos p(80);
  std::string data(300, 'u');
  p.qr(data);
  std::string h = after(p);
  EXPECT_NE(h.find("1D 28 6B 2F 01 31 50 30 75 75"), std::string::npos);
  Bytes b = p.bytes();
  // The terms follow the byte order: initialisation, centring, three setup commands, the store
  // command's header, the data, the print command and the return to left alignment.
  EXPECT_EQ(b.size(), 5u + 3 + 9 + 8 + 8 + 8 + 300 + 8 + 3);
}

// QR data is not folded to ASCII: the sign keeps its three UTF-8 bytes, and the length counts
// bytes, not characters.
TEST(EscPos, QrCountsUtf8Bytes) {
  EscPos p(80);
  p.qr("₹");  // three bytes in UTF-8
  EXPECT_NE(after(p).find("1D 28 6B 06 00 31 50 30 E2 82 B9"), std::string::npos);
}

// The length field has two bytes and includes the three parameters, so 65535 - 3 = 65532 is the
// longest data it can describe.
TEST(EscPos, QrTooLongForTheCommandIsRefused) {
  EscPos p(80);
  EXPECT_THROW(p.qr(std::string(65533, 'x')), std::invalid_argument);
  EXPECT_NO_THROW(p.qr(std::string(65532, 'x')));
}
