/*
 * Turns code page 437 bytes into text for the console or into plain UTF-8. Both conversions send
 * bytes from 0x80 up through the same table; they part over control bytes, which shown_text spells
 * as escapes and cp437_decoded copies. HostConsole::shown picks the form by asking its own console
 * at each call.
 */
#include "host/console_text.h"

#include <array>

#include "host/host.h"

namespace orvane {
namespace {

// Code page 437, bytes 0x80 to 0xFF, as the DOS console draws them.
constexpr std::array<const char*, 128> kCp437High = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",       // 0x80
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",       // 0x90
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",       // 0xA0
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",       // 0xB0
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",       // 0xC0
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",       // 0xD0
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",       // 0xE0
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // 0xF0
};

// Each nibble indexes the digit table, so there are always two digits: 0x07 gives \x07 and 0x1B
// gives \x1B.
void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

// The table starts at 0x80, so 0x81 reads entry 1. A lower byte gives an empty view, hence the
// range test in both callers.
std::string_view cp437_utf8(unsigned char byte) {
  return byte >= 0x80 ? kCp437High[byte - 0x80] : std::string_view();
}

std::string cp437_decoded(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, 0x81 would compare as -127 and miss the test for high bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      text += cp437_utf8(byte);
    } else {
      text += c;
    }
  }
  return text;
}

std::string shown_text(std::string_view bytes, bool utf8_console) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
    } else if (byte >= 0x80 && utf8_console) {
      out += cp437_utf8(byte);
    } else {
      append_escaped(out, byte);
    }
  }
  return out;
}

std::string HostConsole::shown(std::string_view text) {
  return shown_text(text, console_utf8());
}

}  // namespace orvane
