// The system's own texts that many tests expect, each written once.
#pragma once

#include <string>

namespace orvane::test {

inline const std::string kBannerText =
    "\nOrvane (v1.0) *  A utility for Belmarq (Version 3 Series)\n"
    "Applies the user changes Belmarq keeps pending to the board's USERS and USERS.INF files.\n"
    "\n";

// A PCBoard.DAT that cannot be opened.
inline const std::string kDatFailureText =
    "Error in opening the PCBoard.DAT file.\n"
    "Check the command line arguments.\n"
    "Ensure the complete path is listed.\n";

}  // namespace orvane::test
