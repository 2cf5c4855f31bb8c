// The bulletin's fixed lines as the tests expect them, byte for byte, for
// comparing whole bulletins in the unit and the end-to-end tests.
#ifndef QUILLMAR_TESTING_EXPECTED_BULLETIN_H_
#define QUILLMAR_TESTING_EXPECTED_BULLETIN_H_

#include <string>

namespace quillmar {

inline const std::string kExpectedTop =
    "@CLS@@X07           ____   __  __  ____  __     __     __  ___  ___   ___ \r\n"
    "          / __ \\ / / / / /  _/ / /    / /    /  |/  / / _ | / _ \\         \r\n"
    "         / /_/ // /_/ / _/ /  / /___ / /___ / /|_/ / / __ |/ , _/           \r\n"
    "@X03 \\@X07      \\___\\_\\\\____/ /___/ /_____//_____//_/  /_/ /_/ |_/_/|_|"
    "             @X03 /\r\n"
    "@X01+-@X03\\@X01-------------@X07 |---/@X01----------------------------@X07 -----/"
    "@X01---------@X07 -------/@X01-@X03/@X01-+\r\n"
    "@X06     #     name                location                   online  lasttime@X07\r\n";

inline const std::string kExpectedClosingFrame =
    "@X01+--@X03/@X01------------------------------------@X03/@X01-----------------"
    "-----------------@X03\\@X01--+\r\n";

inline const std::string kExpectedBottomFrame =
    "@X01+@X03/@X01------------------------------------@X03/@X01-------------------"
    "-------------------@X03\\@X01+\r\n";

// The whole bulletin around `rows` (each ended by CR LF) and a total text
// that is already aligned in its 13 columns.
inline std::string expectedBulletin(const std::string& rows, const std::string& total) {
  return kExpectedTop + rows + kExpectedClosingFrame + "  @X03/@X07 total online : " +
         total + " secs  @X03/@X06 qUillmarS v1.0 code: quillmar crew @X03\\\r\n" +
         kExpectedBottomFrame;
}

// The rows of the worked example: Dan 40, Bea 60, Fay 100, Al 60, Dan 20,
// Cy 60, Fay 200 rank as Fay 300, Al, Cy, Bea, Dan 60 each; the total is 540.
inline const std::string kWorkedExampleRows =
    "@X05     1  -  Fay               -  Town                  -      300  20:00:00\r\n"
    "@X05     2  -  Al                -  Village               -       60  19:00:00\r\n"
    "@X05     3  -  Cy                -  City                  -       60  18:00:00\r\n"
    "@X05     4  -  Bea               -  Hamlet                -       60  17:00:00\r\n"
    "@X05     5  -  Dan               -  Farm                  -       60  16:00:00\r\n";

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_EXPECTED_BULLETIN_H_
