#pragma once
// What a project's save takes from the system to keep the old file as its backup, made
// replaceable for tests: a test cannot make a file system without hard links, where the backup is
// a copy. The program never sets it.
#include <functional>

namespace project_seam {

// Called in place of link(2) when a save gives an old file its second name: it answers as the call
// does, errno included. Unset: link(2).
void SetLink(std::function<int(const char* from, const char* to)> link);

}  // namespace project_seam
