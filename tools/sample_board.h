// Builders for the board's files, and a small, realistic sample board.
//
// The sample board is what a board copied off a DOS machine looks like on the
// host: drive C: is the directory <dir>/C, the board lives in C:\PCB with its
// data in C:\PCB\MAIN, and Belmarq keeps BEL.USE in C:\BELMARQ.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::sample {

using Bytes = std::vector<std::uint8_t>;

struct User {
  std::uint16_t record;  // in USERS and, on the sample board, in USERS.INF
  std::string name;
  std::string city;
  std::uint8_t security;
  std::uint16_t last_conference;
};

// The users of the sample board, by record number.
const std::vector<User>& sample_users();

// A 400-byte USERS record with every field filled plausibly.
Bytes users_record(const User& user, std::uint32_t users_inf_record);

// A USERS.INF header, `applications` add-on entries, and one record per name.
Bytes users_inf_file(const std::vector<std::string>& names, std::uint16_t applications,
                     std::uint32_t record_size);

Bytes index_entry(std::uint16_t record, const std::string& name);

// A node's PCBOARD.SYS as the board writes it, 150 bytes: with a caller on
// (`name` not empty) his USERS record at 23, first name at 25, full name at
// 84, and the node byte at 111 (0x00 on a board without the network, 0x01
// for node 1 with it, 255 for a wide number at the end); idle (`name`
// empty), bytes 9-127 blank but the node byte, the last caller's node and
// record (`last_record`) kept at 144-149.
Bytes caller_file(std::uint16_t record, const std::string& name, std::uint8_t node = 0x00,
                  std::uint16_t last_record = 0);

// A BEL.USE record. `name` is copied raw into the 52 name bytes, so it may
// carry bytes after its NUL, or none.
Bytes change_record(std::uint16_t status, std::uint8_t security, const std::string& name,
                    std::uint16_t record_number);
Bytes change_list_header();

// A node's record in the node status file.
struct Node {
  unsigned number;  // from 1
  bool up;
  char status;
  std::string name;
};

// A version-150 node status file (USERNET.XXX) of `nodes` nodes, 189-byte
// records; the nodes not listed are not up.
Bytes node_status_file(std::uint16_t nodes, const std::vector<Node>& records);

// A version-15.0 PCBoard.DAT of 266 lines with the given lines 28, 29 and
// 180, each line ended by `eol`. The board is networked (line 90), its node
// status file C:\PCB\MAIN\USERNET.DAT (line 41), read as USERNET.XXX.
std::string pcboard_dat(const std::string& index_dir, const std::string& users,
                        const std::string& users_inf, const std::string& eol = "\r\n");

// Writes the sample board under `dir`; throws std::runtime_error on failure.
// MARY CHEN and PETER FALK are on nodes 2 and 3; node 4 is down, its last
// caller SUSAN HOLT still listed.
void write_sample_board(const std::string& dir);

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);

}  // namespace orvane::sample
