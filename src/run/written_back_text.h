// A change written over since its run, in the sysop's words: what --check
// names, and what a run tells once on standard error when it finds a
// level the editor or the sysop put back.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "journal/written_back.h"

namespace orvane {

// The command that writes the change `w` again, and it alone; with
// `journal_option` ("--journal=FILE") when the journal is not the board's own.
std::string reapply_command(const WrittenBack& w, std::string_view journal_option = {});

// "USERS record 12 (JOHN DOE) is back at level 10 since run ... set 30,
// ...": who wrote it over, as far as the bytes tell, and what settles it.
// A journal the command line named (`journal_option`) is named in what
// settles it: the runs that do not name it read another.
std::string written_back_text(HostConsole& console, const WrittenBack& w,
                              std::string_view journal_option = {});

}  // namespace orvane
