// The five console lines shown at the start of every run.
#ifndef QUILLMAR_RUN_BANNER_H_
#define QUILLMAR_RUN_BANNER_H_

#include <string_view>

namespace quillmar {

constexpr std::string_view kBannerLines[5] = {
    "        /==================================/",
    "       /       q  u  i  l  l  m  a  r      /",
    "    /....... time online, top ten ....../      q U i l l m a r S  v 1 . 0",
    "+--/==================================/- -------------------------------------+",
    "    ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~          top ten of time online.",
};

constexpr std::string_view kUsageLine = "*** syntax : quillmar.exe <node> [outfile]";

}  // namespace quillmar

#endif  // QUILLMAR_RUN_BANNER_H_
