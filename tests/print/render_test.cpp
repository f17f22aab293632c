/*
 * Builds print jobs, either through EscPos or as raw bytes, and compares the text renderText makes
 * of them with an exact transcript. Each printed line starts with a four-character style column
 * and a bar, while cuts, drawer pulses, QR codes and bad commands appear in brackets.
 */
#include <gtest/gtest.h>

#include <string>

#include "pos_core/print/escpos.hpp"
#include "pos_core/print/render.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::bytesOf;

TEST(RenderText, ShowsAlignmentBoldSizesAndEvents) {
  EscPos p(58);
  p.center("Cafe", true, true);
  p.line("left");
  p.align(2);
  p.line("right");
  // Alignment and size persist across lines, so each is put back before the next step; otherwise
  // "tall" would be right-aligned and the rule double height.
  p.align(0);
  p.size(1, 2);
  p.line("tall");
  p.size(1, 1);
  p.rule("=");
  p.qr("upi://pay?pa=x@y");
  p.pulseDrawer();
  p.cut();
  EXPECT_EQ(renderText(p.bytes(), 58),
            "B2x2|            Cafe\n"
            "    |left\n"
            "    |                           right\n"
            " 1x2|tall\n"
            "    |================================\n"
            "[QR: upi://pay?pa=x@y]\n"
            "[drawer pulse: pin 2, 50 ms on, 500 ms off]\n"
            "    |\n    |\n    |\n    |\n"
            "[partial cut]\n");
}

TEST(RenderText, ALineLongerThanThePaperContinuesBelow) {
  EscPos p(58);
  p.line(std::string(40, 'x'));
  p.size(2, 1);
  // Double width halves the 32 columns to 16 characters, so 20 split as 16 + 4.
  p.line(std::string(20, 'y'));  // 40 columns wide
  EXPECT_EQ(renderText(p.bytes(), 58),
            "    |" + std::string(32, 'x') + "\n    |" + std::string(8, 'x') + "\n" +  //
                " 2x1|" + std::string(16, 'y') + "\n 2x1|" + std::string(4, 'y') + "\n");
}

TEST(RenderText, MalformedAndTruncatedJobsAreShownNotFatal) {
  struct Case {
    const char* name;
    // Jobs containing a zero byte give their length, since a plain literal would end there.
    // Splitting "\x30" "ab" keeps the letters out of the hex escape.
    std::string job;
    std::string text;
  } cases[] = {
      {"empty job", "", ""},
      {"text without a final line feed", "abc", "    |abc\n"},
      {"unknown ESC command", "ab\x1BZrest\n", "    |ab\n[unknown command ESC 0x5A]\n    |rest\n"},
      {"unknown GS command", std::string("\x1D\x99", 2), "[unknown command GS 0x99]\n"},
      {"bytes outside ASCII", "caf\xE9\n", "    |caf?\n"},
      {"truncated QR store", std::string("\x1D(k\x10\x00\x31\x50\x30" "ab", 10), "[truncated command: 1D 28 6B 10 00 31 50 30 61 62]\n"},
      {"truncated size", "x\x1D!", "    |x\n[truncated command: 1D 21]\n"},
      {"lone ESC", "\x1B", "[truncated command: 1B]\n"},
      {"QR printed with nothing stored", std::string("\x1D(k\x03\x00\x31\x51\x30", 8), "[QR: no data stored]\n"},
      {"full cut", std::string("\x1DV\x00", 3), "[full cut]\n"},
      {"other code table", std::string("\x1Bt\x10", 3), "[code table 16]\n"},
      {"initialise drops pending text", "lost\x1B@kept\n", "    |kept\n"},
  };
  for (auto& c : cases) EXPECT_EQ(renderText(bytesOf(c.job), 80), c.text) << c.name;
}
