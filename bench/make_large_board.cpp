// Writes a large board for the benchmark.
//
//   make_large_board [--aliases] DIR CHANGES [ENTRIES_PER_INDEX]
//
// USERS and USERS.INF hold 65,535 users, the most a 16-bit record number
// reaches. Without ENTRIES_PER_INDEX the index files are filled as a board
// fills them: each user in the file of the first letter of the name, in the
// order they joined, with first letters spread as names are. With it, every
// one of the 26 files holds that many entries. BEL.USE holds CHANGES
// pending changes, 5% of them for names not on the board. With --aliases,
// USERS.INF has the board's PCBALIAS add-on, every tenth user an alias, and
// the index an entry for each alias too, as the board's manager writes it;
// the users, their names and the changes are the same.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board/user_index.h"
#include "sample_board.h"

namespace {

using orvane::sample::Bytes;

constexpr int kUsers = 65535;

// How often names start with each letter, in parts per thousand.
constexpr int kLetterWeights[26] = {40, 60, 65, 55, 25, 25, 45, 50, 8,  95, 40, 50, 85,
                                    20, 12, 45, 3,  55, 85, 40, 4,  15, 40, 1,  5,  7};

const char* const kSyllables[] = {"AN",  "BER", "CO", "DEL", "ES",  "FI", "GAR", "HOL",
                                  "IN",  "KA",  "LO", "MAR", "NE",  "OR", "PER", "RI",
                                  "SON", "TA",  "UL", "VEN", "WIL", "YO", "ZA",  "TON"};

std::string name_for(char letter, std::mt19937& random, int serial) {
  std::string name(1, letter);
  std::uniform_int_distribution<int> syllable(0, 23);
  for (int i = 0; i < 2; ++i)
    name += kSyllables[syllable(random)];
  name += " ";
  for (int i = 0; i < 3; ++i)
    name += kSyllables[syllable(random)];
  name += " " + std::to_string(serial);  // keeps every name unique
  return name.substr(0, 25);
}

void append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::printf(
        "usage: make_large_board [--aliases] [--callers] DIR CHANGES [ENTRIES_PER_INDEX]\n"
        "Writes a board of 65,535 users under DIR with CHANGES pending changes, for\n"
        "the benchmark; --aliases gives users aliases, --callers puts a caller on\n"
        "each of 65,535 nodes.\n");
    return 0;
  }
  bool aliases = false, callers = false;
  while (argc > 1 && (std::string(argv[1]) == "--aliases" || std::string(argv[1]) == "--callers")) {
    (std::string(argv[1]) == "--aliases" ? aliases : callers) = true;
    --argc;
    ++argv;
  }
  if ((argc != 3 && argc != 4) || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: make_large_board [--aliases] [--callers] DIR CHANGES "
                 "[ENTRIES_PER_INDEX]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int changes = std::atoi(argv[2]);
  const int per_index = argc == 4 ? std::atoi(argv[3]) : 0;
  std::mt19937 random(20261222);

  // Every user, with the letter of the index file that holds it.
  std::vector<std::string> names(kUsers + 1);
  std::vector<Bytes> index(26);
  std::vector<std::string> indexed;  // every name in the index
  if (per_index == 0) {
    std::discrete_distribution<int> letter(std::begin(kLetterWeights), std::end(kLetterWeights));
    for (int r = 1; r <= kUsers; ++r) {
      int l = letter(random);
      names[r] = name_for(static_cast<char>('A' + l), random, r);
      indexed.push_back(names[r]);
      append(index[l], orvane::sample::index_entry(static_cast<std::uint16_t>(r), names[r]));
    }
  } else {
    int serial = 0;
    for (int l = 0; l < 26; ++l) {
      for (int i = 0; i < per_index; ++i, ++serial) {
        const int r = serial % kUsers + 1;
        names[r] = name_for(static_cast<char>('A' + l), random, serial);
        indexed.push_back(names[r]);
        append(index[l], orvane::sample::index_entry(static_cast<std::uint16_t>(r), names[r]));
      }
    }
  }

  // Every tenth user's alias, from a generator of its own, so that the
  // board's names and changes stay those of a board without aliases.
  std::vector<std::string> alias_of(kUsers + 1);
  if (aliases) {
    std::mt19937 alias_random(20261224);
    std::uniform_int_distribution<int> letter(0, 25);
    for (int r = 10; r <= kUsers; r += 10) {
      const int l = letter(alias_random);
      alias_of[r] = name_for(static_cast<char>('A' + l), alias_random, 100000 + r);
      append(index[l], orvane::sample::index_entry(static_cast<std::uint16_t>(r), alias_of[r]));
    }
  }
  orvane::sample::write_sample_board(dir);  // the directories and PCBoard.DAT
  const std::string main = dir + "/C/PCB/MAIN/";
  Bytes users;
  users.reserve(400u * kUsers);
  std::vector<std::string> inf_names;
  for (int r = 1; r <= kUsers; ++r) {
    orvane::sample::User user{static_cast<std::uint16_t>(r), names[r].empty() ? "X" : names[r],
                              "DULUTH, MN", static_cast<std::uint8_t>(10 + r % 20),
                              static_cast<std::uint16_t>(r % 50)};
    append(users, orvane::sample::users_record(user, static_cast<std::uint32_t>(r)));
    inf_names.push_back(user.name);
  }
  orvane::sample::write_file(main + "USERS", users);
  if (!aliases) {
    orvane::sample::write_file(main + "USERS.INF",
                               orvane::sample::users_inf_file(inf_names, 1, 59));
  } else {
    // The PCBALIAS add-on's 25 bytes after the sample's 43.
    constexpr std::uint32_t kRecord = 43 + 25;
    Bytes inf = orvane::sample::users_inf_file(inf_names, 1, kRecord);
    std::fill_n(inf.begin() + 16, 15, 0);
    std::copy_n("PCBALIAS", 8, inf.begin() + 16);
    inf[16 + 15] = 10;  // version 10
    inf[16 + 17] = 25;  // its part of a record
    inf[16 + 30] = 43;  // where that part lies
    for (int r = 10; r <= kUsers; r += 10) {
      const std::size_t at = 16 + 34 + static_cast<std::size_t>(r - 1) * kRecord + 43;
      std::fill_n(inf.begin() + static_cast<long>(at), 25, ' ');
      std::copy(alias_of[r].begin(), alias_of[r].end(), inf.begin() + static_cast<long>(at));
    }
    orvane::sample::write_file(main + "USERS.INF", inf);
  }
  // Each file sorted by the padded name, as the board keeps it.
  for (int l = 0; l < 26; ++l) {
    std::vector<std::array<std::uint8_t, orvane::kIndexEntrySize>> entries(index[l].size() /
                                                                           orvane::kIndexEntrySize);
    for (std::size_t e = 0; e < entries.size(); ++e)
      std::copy_n(index[l].begin() + static_cast<long>(e * orvane::kIndexEntrySize),
                  orvane::kIndexEntrySize, entries[e].begin());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::lexicographical_compare(a.begin() + orvane::kIndexNameOffset, a.end(),
                                          b.begin() + orvane::kIndexNameOffset, b.end());
    });
    Bytes sorted;
    for (const auto& entry : entries)
      sorted.insert(sorted.end(), entry.begin(), entry.end());
    orvane::sample::write_file(main + "PCBNDX." + static_cast<char>('A' + l), sorted);
  }

  Bytes list = orvane::sample::change_list_header();
  std::uniform_int_distribution<std::size_t> pick(0, indexed.size() - 1);
  // Levels below the sample board's sysop level (110): every change the index
  // finds is applied.
  std::uniform_int_distribution<int> level(10, 109), hundred(0, 99);
  for (int i = 0; i < changes; ++i) {
    std::string name = indexed[pick(random)];
    if (hundred(random) < 5) name = name_for('A' + i % 26, random, 900000 + i);
    append(list,
           orvane::sample::change_record(0, static_cast<std::uint8_t>(level(random)), name, 0));
  }
  orvane::sample::write_file(dir + "/C/BELMARQ/BEL.USE", list);
  if (callers) {
    // Every node up, each with a caller none of the changes names, in the
    // file the board reads: line 41 names USERNET.DAT, which the board
    // opens as USERNET.XXX.
    std::vector<orvane::sample::Node> nodes;
    for (unsigned n = 1; n <= 65535; ++n)
      nodes.push_back({n, true, 'A', "CALLER " + std::to_string(n)});
    orvane::sample::write_file(main + "USERNET.XXX",
                               orvane::sample::node_status_file(65535, nodes));
  }
  return 0;
}
