// The HTML page in a real browser: headless Chromium loads the page that
// quillmar-view writes for a sample bulletin, a script added to the page
// writes the document's text and the computed styles into the DOM, and
// --dump-dom hands them back. Skipped when there is no `chromium` in PATH.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_process.h"

namespace quillmar::view {
namespace {

using test::findInPath;
using test::readFile;
using test::RunResult;
using test::runProgram;
using test::writeFile;

// Judges quillmar-view's HTML as a browser lays it out, after parsing and CSS, rather than by its
// markup. show() makes the round trip: it writes the bulletin, has the page made, inserts
// kProbeScript, starts Chromium on the file and splits the dumped lines into a Shown. The tests
// then ask Shown for single values with one() and for the colours of a piece of text with
// spanColours(). The key names and the "text|color|background" form are shared by the script and
// Shown, so both ends must change together.
constexpr char kBinary[] = QUILLMAR_VIEW_BINARY;

// Collects what the page shows; every value percent-encoded, one
// "key=value" per line, so nothing in it needs HTML escaping.
constexpr char kProbeScript[] = R"(<script>
(function () {
  var lines = [];
  function put(key, value) {
    lines.push(key + '=' + encodeURIComponent(String(value)));
  }
  var block = document.querySelector('pre.bulletin');
  put('charset', document.characterSet);
  put('title', document.title);
  put('resources', performance.getEntriesByType('resource').length);
  put('text', block.textContent);
  var style = getComputedStyle(block);
  put('block.background', style.backgroundColor);
  put('block.color', style.color);
  put('block.whiteSpace', style.whiteSpace);
  put('body.background', getComputedStyle(document.body).backgroundColor);
  put('block.width', block.clientWidth);
  var probe = document.createElement('span');
  block.appendChild(probe);
  var widths = ['0000000000', 'iiiiiiiiii', 'WWWWWWWWWW'].map(function (t) {
    probe.textContent = t;
    return probe.getBoundingClientRect().width / 10;
  });
  block.removeChild(probe);
  put('char.width', widths[0]);
  put('narrow.width', widths[1]);
  put('wide.width', widths[2]);
  var spans = block.querySelectorAll('span');
  for (var i = 0; i < spans.length; i++) {
    var s = getComputedStyle(spans[i]);
    put('span', spans[i].textContent + '|' + s.color + '|' +
        s.backgroundColor);
  }
  var out = document.createElement('pre');
  out.id = 'quillmar-result';
  out.textContent = '\n' + lines.join('\n') + '\n';
  document.body.appendChild(out);
})();
</script>
)";

// Undoes the script's encodeURIComponent byte by byte. A "ü" arrives as "%C3%BC" and becomes the
// bytes 0xC3 0xBC, its UTF-8 form, so the result compares equal to the UTF-8 literals in the
// tests.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41", i is 0 and 0 + 2 < 3 holds. A "%" nearer to
    // the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string fileUrl(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    // Bytes from 0x80 up may be negative as plain char, and the shift below would then index kHex
    // outside its digits.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      url += c;
    } else {
      // The high digit goes first: a space, 0x20, becomes "%20", and "#", 0x23, becomes "%23"
      // instead of starting a fragment.
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

// The probe's answers by key. It is a multimap because the script puts one "span" entry for each
// span of the block; the other keys are put once.
struct Shown {
  std::multimap<std::string, std::string> values;
  std::string one(const std::string& key) const {
    // A missing key gives a text that no expectation matches, so the failure message names the
    // cause. Where a test passes it to std::stod, the conversion throws and the test fails there.
    const auto found = values.find(key);
    return found == values.end() ? "<missing>" : found->second;
  }
  // The "color|background" of every span whose text is `text`.
  std::vector<std::string> spanColours(const std::string& text) const {
    std::vector<std::string> colours;
    // Entries with equal keys keep the order of insertion, so the colours come back in document
    // order. Spans with the same text give one entry each, which lets a test check how many there
    // are as well as their colours.
    const auto [first, last] = values.equal_range("span");
    for (auto it = first; it != last; ++it) {
      // "text|color|background"; only the text may hold a "|".
      const std::string& span = it->second;
      // Searching from the right leaves any "|" of the text alone: "a|b|rgb(0, 0, 0)|rgb(0, 0,
      // 170)" splits into the text "a|b" and two colours. A bar at position 0 is turned away
      // first, since secondBar - 1 would wrap round and search the whole string again.
      const std::size_t secondBar = span.rfind('|');
      if (secondBar == std::string::npos || secondBar == 0) continue;
      const std::size_t firstBar = span.rfind('|', secondBar - 1);
      if (firstBar == std::string::npos) continue;
      if (span.compare(0, firstBar, text) == 0 && firstBar == text.size()) {
        colours.push_back(span.substr(firstBar + 1));
      }
    }
    return colours;
  }
};

// The temporary directory belongs to the fixture object, which GoogleTest makes anew for each
// test, so the page and the browser profile are not shared between tests.
class ViewBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = findInPath("chromium");
    if (chromium_.empty()) GTEST_SKIP() << "no chromium in PATH";
  }

  // Renders `bulletin` with quillmar-view, loads the page and returns what
  // the probe script found. Fails the test when a step does not work.
  Shown show(const std::string& bulletin, const std::string& title) {
    // The checks in here are EXPECT_ with a return after those that later steps depend on, because
    // ASSERT_ works only in functions that return void. An early return hands back an empty Shown,
    // whose one() answers "<missing>".
    Shown shown;
    const std::string input = dir_.at("BLT1.TXT");
    const std::string page = dir_.at("page.html");
    writeFile(input, bulletin);
    const RunResult view = runProgram(
        {kBinary, "--html", page, "--title", title, input}, "", dir_.path());
    EXPECT_EQ(view.exitCode, 0) << view.err;
    if (view.exitCode != 0) return shown;

    std::string html = readFile(page);
    // The script goes just before the last "</body>", so the parser has built the bulletin's block
    // by the time the script runs and looks it up.
    const std::size_t bodyEnd = html.rfind("</body>");
    EXPECT_NE(bodyEnd, std::string::npos);
    if (bodyEnd == std::string::npos) return shown;
    html.insert(bodyEnd, kProbeScript);
    writeFile(page, html);

    // A profile inside the temporary directory keeps the run apart from the user's own Chromium
    // settings and from a browser that is already open.
    const std::filesystem::path profile = dir_.at("profile");
    std::filesystem::create_directory(profile);
    std::vector<std::string> args = {chromium_};
    // Chromium refuses to start as root with its sandbox on, as happens in many containers; other
    // users keep the sandbox.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* flag :
         {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update",
          "--disable-sync"}) {
      args.push_back(flag);
    }
    args.push_back("--user-data-dir=" + profile.string());
    args.push_back("--dump-dom");
    args.push_back(fileUrl(page));
    // The time limit turns a browser that hangs into a failed check on timedOut.
    const RunResult browser =
        runProgram(args, "", dir_.path(), std::chrono::seconds(120));
    EXPECT_TRUE(browser.started);
    EXPECT_FALSE(browser.timedOut);
    EXPECT_EQ(browser.exitCode, 0) << browser.err;

    // The marker is the element as the DOM dump serialises it. The script's own source is dumped
    // too, but it holds the id without this tag, so the search does not stop there.
    const std::string marker = "<pre id=\"quillmar-result\">";
    const std::size_t begin = browser.out.find(marker);
    EXPECT_NE(begin, std::string::npos)
        << "no result in the dumped DOM:\n" << browser.out << "\n" << browser.err;
    if (begin == std::string::npos) return shown;
    // The first "</pre>" after the marker closes the result, because encodeURIComponent leaves no
    // "<" in a value.
    const std::size_t end = browser.out.find("</pre>", begin);
    const std::string result =
        browser.out.substr(begin + marker.size(), end - begin - marker.size());
    std::size_t lineStart = 0;
    while (lineStart < result.size()) {
      std::size_t lineEnd = result.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = result.size();
      const std::string line = result.substr(lineStart, lineEnd - lineStart);
      // A "=" inside a value is encoded as "%3D", so the first one ends the key. The script starts
      // its output with a line end; such an empty line has no "=" and is skipped.
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) {
        shown.values.emplace(line.substr(0, equals),
                             percentDecode(line.substr(equals + 1)));
      }
      lineStart = lineEnd + 1;
    }
    return shown;
  }

  std::string chromium_;
  TempDir dir_;
};

// One line of the sample: its bytes and the text that a caller sees.
struct Line {
  // In code page 437, with the display codes and CR LF.
  std::string bytes;
  // In UTF-8, without the codes and with LF alone, as textContent gives it.
  std::string text;
};

// `text` must not be longer than `width`: the subtraction is unsigned and would wrap to a huge
// count. padLeft("864000", 8) puts two spaces in front.
std::string padLeft(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

// A caller row of the bulletin; `name` and `location` as bytes and as the
// text shown, each byte one column.
Line row(int rank, const Line& name, const Line& location, int online,
         const std::string& lasttime) {
  // The padding is counted on the code page bytes, where one byte is one column, and used for both
  // forms. "B\x81ren" has 5 bytes and gets 21 - 5 = 16 spaces; its UTF-8 text has 6 bytes and
  // would get one too few. A name may have at most 16 bytes and a location at most 21.
  const std::string rankField = padLeft(std::to_string(rank), 2);
  const std::string namePad(16 - name.bytes.size(), ' ');
  const std::string locationPad(21 - location.bytes.size(), ' ');
  const std::string tail =
      " - " + padLeft(std::to_string(online), 8) + "  " + lasttime;
  return {"@X05    " + rankField + "  -  " + name.bytes + namePad + "  -  " +
              location.bytes + locationPad + tail + "\r\n",
          "    " + rankField + "  -  " + name.text + namePad + "  -  " +
              location.text + locationPad + tail + "\n"};
}

// A bulletin laid out as quillmar writes it (logo, frame, column header,
// rows, total line), with code page 437 art in the logo, a "@" that is no
// display code and HTML's special characters in the rows.
std::vector<Line> sampleBulletin() {
  // The order matters: SampleBulletin takes entry 6 as the first caller row. A colour stays in
  // force over line ends, so the second and third logo lines, which have no code, are still in the
  // 07 of the first. In "sysop@Xanadu" the "@X" is followed by "an", which is not two hex digits,
  // so it stays text.
  return {
      {"@CLS@@X07 \xDA\xC4\xC4\xC4\xBF \xDA\xBF \xDA\xBF  quillmar  "
       "\xB0\xB1\xB2\xDB\xDB\xB2\xB1\xB0\r\n",
       " ┌───┐ ┌┐ ┌┐  quillmar  ░▒▓██▓▒░\n"},
      {" \xB3 \xDC \xB3 \xB3\xB3 \xB3\xB3  top ten callers\r\n",
       " │ ▄ │ ││ ││  top ten callers\n"},
      {" \xC0\xC4\xC4\xC4\xD9 \xC0\xD9 \xC0\xD9  of the board\r\n",
       " └───┘ └┘ └┘  of the board\n"},
      {"@X03 \\@X07 \xFE\xFE\xFE online time \xFE\xFE\xFE@X03 /\r\n",
       " \\ ■■■ online time ■■■ /\n"},
      {"@X01+-@X03\\@X01-------------@X07 |---/@X01"
       "----------------------------@X07 -----/@X01---------@X07 -------/"
       "@X01-@X03/@X01-+\r\n",
       "+-\\------------- |---/---------------------------- -----/"
       "--------- -------/-/-+\n"},
      {"@X06     #     name                location                   "
       "online  lasttime@X07\r\n",
       "     #     name                location                   "
       "online  lasttime\n"},
      row(1, {"Kelvin Rook", "Kelvin Rook"}, {"B\x81ren", "Büren"}, 864000,
          "23:59:00"),
      row(2, {"sysop@Xanadu", "sysop@Xanadu"},
          {"<Home> & Away", "<Home> & Away"}, 3600, "00:00:01"),
      row(3, {"Zo\x89", "Zoë"}, {"\xAE\xAB way", "«½ way"}, 59, ""),
      {"@X01+--@X03/@X01------------------------------------@X03/@X01"
       "----------------------------------@X03\\@X01--+\r\n",
       "+--/------------------------------------/"
       "----------------------------------\\--+\n"},
      {"  @X03/@X07 total online :        867659 secs  @X03/@X06 qUillmarS "
       "v1.0   written in C++20  @X03\\\r\n",
       "  / total online :        867659 secs  / qUillmarS v1.0   written in "
       "C++20  \\\n"},
      {"@X01+@X03/@X01------------------------------------@X03/@X01"
       "--------------------------------------@X03\\@X01+\r\n",
       "+/------------------------------------/"
       "--------------------------------------\\+\n"},
  };
}

// As getComputedStyle writes a colour, with a space after each comma; the comparison is on the
// string.
constexpr char kBlack[] = "rgb(0, 0, 0)";

// Compares the whole text first, then the page's style and the widths, then the colours of chosen
// spans.
TEST_F(ViewBrowser, SampleBulletin) {
  std::string bulletin;
  std::string text;
  for (const Line& line : sampleBulletin()) {
    bulletin += line.bytes;
    text += line.text;
  }
  // The title holds an en dash as UTF-8 bytes, so it also shows that a character outside ASCII
  // survives the command line and the page.
  const Shown shown = show(bulletin, "Top ten callers \xE2\x80\x93 quillmar");
  EXPECT_EQ(shown.one("charset"), "UTF-8");
  EXPECT_EQ(shown.one("title"), "Top ten callers \xE2\x80\x93 quillmar");
  // The browser lists no resource loaded for the page, so styles and fonts come from the page
  // itself or the system.
  EXPECT_EQ(shown.one("resources"), "0");
  EXPECT_EQ(shown.one("text"), text);

  EXPECT_EQ(shown.one("body.background"), kBlack);
  EXPECT_EQ(shown.one("block.background"), kBlack);
  EXPECT_EQ(shown.one("block.color"), "rgb(170, 170, 170)");
  EXPECT_EQ(shown.one("block.whiteSpace"), "pre");
  // An 80-column block of a monospace font.
  const double charWidth = std::stod(shown.one("char.width"));
  EXPECT_GT(charWidth, 4.0);
  // Ten "0", ten "i" and ten "W" are equally wide only in a monospace font; a proportional
  // fallback font would fail here.
  EXPECT_NEAR(std::stod(shown.one("narrow.width")), charWidth, 0.01);
  EXPECT_NEAR(std::stod(shown.one("wide.width")), charWidth, 0.01);
  // clientWidth is rounded to whole pixels while the character width is a fraction, hence the
  // tolerance of one pixel.
  EXPECT_NEAR(std::stod(shown.one("block.width")), 80 * charWidth, 1.0);

  using Colours = std::vector<std::string>;
  const std::string onBlack = std::string("|") + kBlack;
  // A one-element vector asks for exactly one span with this text. The span covers the line up to
  // its line end, so the expected text has no "\n".
  EXPECT_EQ(shown.spanColours(" ┌───┐ ┌┐ ┌┐  quillmar  ░▒▓██▓▒░"),
            Colours{"rgb(170, 170, 170)" + onBlack});
  EXPECT_EQ(shown.spanColours(" \\"), Colours{"rgb(0, 170, 170)" + onBlack});
  EXPECT_EQ(shown.spanColours("+-"), Colours{"rgb(0, 0, 170)" + onBlack});
  EXPECT_EQ(shown.spanColours("     #     name                location"
                              "                   online  lasttime"),
            Colours{"rgb(170, 85, 0)" + onBlack});
  EXPECT_EQ(shown.spanColours(" qUillmarS v1.0   written in C++20  "),
            Colours{"rgb(170, 85, 0)" + onBlack});
  EXPECT_EQ(shown.spanColours(" total online :        867659 secs  "),
            Colours{"rgb(170, 170, 170)" + onBlack});
  // The row's text ends in "\n", which lies outside the span, so the last character is cut off.
  const std::string row1 = sampleBulletin()[6].text;
  EXPECT_EQ(shown.spanColours(row1.substr(0, row1.size() - 1)),
            Colours{"rgb(170, 0, 170)" + onBlack});
  // Four spans hold a lone backslash: one in the upper frame line, one in the line below the rows,
  // one at the end of the total line and one in the last line. The backslash of the title line
  // follows a space in the same span and does not count here.
  EXPECT_EQ(shown.spanColours("\\"),
            Colours(4, "rgb(0, 170, 170)" + onBlack));
}

// Shows each colour once as foreground on black and once as background behind light grey.
// Backgrounds 8 to F must come out as the bright colours.
TEST_F(ViewBrowser, EverySixteenColours) {
  static const char* const kRgb[16] = {
      "rgb(0, 0, 0)",       "rgb(0, 0, 170)",    "rgb(0, 170, 0)",
      "rgb(0, 170, 170)",   "rgb(170, 0, 0)",    "rgb(170, 0, 170)",
      "rgb(170, 85, 0)",    "rgb(170, 170, 170)", "rgb(85, 85, 85)",
      "rgb(85, 85, 255)",   "rgb(85, 255, 85)",  "rgb(85, 255, 255)",
      "rgb(255, 85, 85)",   "rgb(255, 85, 255)", "rgb(255, 255, 85)",
      "rgb(255, 255, 255)"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bulletin = "@CLS@";
  for (int colour = 0; colour < 16; ++colour) {
    // Colour 10 gives "@X0AfgA " and "@XA7bgA". The digit in the text makes it unique in the
    // bulletin, so spanColours finds one span for it. The space after the digit comes before the
    // next code and so belongs to the "fg" span.
    bulletin += std::string("@X0") + kHex[colour] + "fg" + kHex[colour] + " ";
    bulletin += std::string("@X") + kHex[colour] + "7bg" + kHex[colour] + "\r\n";
  }
  const Shown shown = show(bulletin, "colours");
  for (int colour = 0; colour < 16; ++colour) {
    const std::string digit(1, kHex[colour]);
    EXPECT_EQ(shown.spanColours("fg" + digit + " "),
              std::vector<std::string>{std::string(kRgb[colour]) + "|" + kBlack})
        << digit;
    EXPECT_EQ(shown.spanColours("bg" + digit),
              std::vector<std::string>{std::string(kRgb[7]) + "|" +
                                       kRgb[colour]})
        << digit;
  }
}

}  // namespace
}  // namespace quillmar::view
