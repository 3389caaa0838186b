// How text that comes from the board's files reaches the console.
//
// Names, paths and directory entries are whatever a DOS program wrote: a
// control byte in one could clear or retitle the sysop's terminal, answer a
// query, or forge a line in a cron log. Such text is shown byte by byte:
// 0x20-0x7E as they are, 0x00-0x1F and 0x7F as \xNN (two upper-case hex
// digits), 0x80-0xFF as the code page 437 character of that byte when the
// console speaks UTF-8, else as \xNN. The system's own messages are never
// passed through this.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string shown_text(std::string_view bytes, bool utf8_console);

// The board's bytes as text: each byte from 0x80 to 0xFF as its code page
// 437 character in UTF-8, every other byte as it is (control bytes are
// left to whoever writes the text out, JSON's escapes among them).
std::string cp437_decoded(std::string_view bytes);

// The UTF-8 form of the code page 437 character of a byte from 0x80 to 0xFF.
std::string_view cp437_utf8(unsigned char byte);

}  // namespace orvane
