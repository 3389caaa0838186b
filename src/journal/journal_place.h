// Where a board's journal lies when no --journal names it.
//
// The journal is what an undo trusts, so it lies where no program on the
// DOS side can write: outside every drive, in a directory of its own per
// Belmarq directory (so two boards never share one), named after that
// directory's host path as systemd-escape --path names it
// (/srv/bbs/BELMARQ: srv-bbs-BELMARQ).
//
//   a unit's run   $STATE_DIRECTORY (systemd's StateDirectory=), as root
//                  or with User=
//   as root        /var/lib/orvane; the board's directory is made by root,
//                  mode 0700, owned by the account the run works as
//   an account's   /var/lib/orvane too once it stands (the package makes
//                  it): a board has one journal, whoever runs first
//   otherwise      $XDG_STATE_HOME/orvane, else ~/.local/state/orvane;
//                  made by the account itself, mode 0700
//
// The file in it is "journal", with "journal.told" beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace orvane {

// Where runs of earlier versions kept it: beside BEL.USE, on a drive.
inline constexpr const char* kOldJournalName = "ORVANE.LOG";
inline constexpr const char* kSystemStateDir = "/var/lib/orvane";
inline constexpr const char* kJournalFileName = "journal";
// The permission bits of the directories the journal lies in.
inline constexpr unsigned kStateDirMode = 0700;
inline constexpr unsigned kSystemStateDirMode = 0755;

// `path` as systemd-escape --path writes it: slashes at its ends dropped,
// the others as "-", every byte but ASCII letters, digits, ':', '_' and '.'
// (and a '.' that starts it) as \xNN; "/" is "-". A name longer than a
// directory entry can be keeps its start and ends in a hash of the whole.
std::string escaped_path_name(std::string_view path);

struct JournalPlace {
  std::string state_dir;  // every board's
  std::string board_dir;  // this board's, inside it
  std::string path;       // the journal
  bool system = false;    // root's: the board's directory is made by root for the account
  bool in_roots = false;  // an account's run in root's state directory, which it cannot write
};

// The default place of the journal for the Belmarq directory `belmarq`
// (a host path, resolved here). An account's run takes root's state
// directory (`system_dir`) whenever it stands: the journal a timer keeps
// for the board, so that the board's account by hand reads and writes the
// same. nullopt, with `why` for standard error, when no place can be
// known (no home directory).
std::optional<JournalPlace> default_journal_place(Host& host, const std::string& belmarq,
                                                  std::string& why,
                                                  const std::string& system_dir = kSystemStateDir);

// A second journal of the same board, beside `place`: the one the account
// `owner` kept in its own state directory (before root's stood); nullopt
// when there is none.
std::optional<std::string> second_journal(Host& host, const JournalPlace& place,
                                          const std::string& belmarq, const Account& owner);

// Makes what is missing of `place`: for root's, the state directory (mode
// 0755) and the board's (mode 0700, owned by `owner`); otherwise every
// missing directory, mode 0700. A board directory already there must be a
// directory `owner` owns that nobody else can write, and every directory
// from the state directory down to it root's or `owner`'s, that nobody
// else can write: else another account could move the journal away.
// Returns why not, for standard error; nullopt when the journal may be
// written there.
std::optional<std::string> make_journal_place(Host& host, const JournalPlace& place,
                                              const Account& owner);

}  // namespace orvane
