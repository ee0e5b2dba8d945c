// SIM_JOURNAL.txt: one line per library call for a folder whose control asks for it.
#pragma once

#include <string>

namespace ornika::sim {

// Appends `line` and a line feed to the folder's journal. A journal that cannot be written is
// skipped: the journal observes calls, it never makes one fail.
void AppendJournal(const std::string& folder, const std::string& line);

}  // namespace ornika::sim
