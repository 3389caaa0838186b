#include "config/drive_map.h"

#include <algorithm>

namespace orvane {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string_view trimmed_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\f\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos
             ? std::string_view()
             : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    lines.push_back(trimmed_blanks(text.substr(0, lf)));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

char letter_of(std::string_view word) {
  if (word.size() == 2 && word[1] == ':') word = word.substr(0, 1);
  if (word.size() != 1) return 0;
  const char c =
      word[0] >= 'a' && word[0] <= 'z' ? static_cast<char>(word[0] - 'a' + 'A') : word[0];
  return c >= 'A' && c <= 'Z' ? c : 0;
}

std::string joined(const std::string& dir, const std::string& path) {
  if (path.empty() || path == ".") return dir;
  return dir.back() == '/' ? dir + path : dir + "/" + path;
}

std::string directory_of(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  // A slash at index 0 is kept, so "/x.conf" gives "/" and not an empty string.
  return slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
}

Status read_config_text(Host& host, const std::string& path, std::string& text) {
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", host.shown(path), opened);
  }
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, host.shown(path), size); !s.is_ok()) return s;
  std::vector<std::uint8_t> bytes(std::min(size, kMaxEmulatorConfigBytes));
  if (Status s = read_exact(*opened.file, host.shown(path), 0, bytes); !s.is_ok()) return s;
  text.assign(bytes.begin(), bytes.end());
  return Status::ok();
}

}  // namespace orvane
