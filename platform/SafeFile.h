#pragma once
#include <string>
#include <string_view>

// Replaces a file so that a crash or a full disk never leaves a half-written file in its place:
// the data goes to a temporary file in the same folder, is flushed to disk, and only then renamed
// over the old file. On failure the old file is untouched, the temporary file is removed, `error`
// (when given) receives the step that failed with the system's reason, and errno holds the reason.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// The temporary file of a replacement of `path`, open for writing, beside it and named as
// RemoveUnfinishedReplacements knows it (`temporary` receives its name); -1 with errno set when
// it cannot be made. It has what the file it is to replace has, as far as the storer may give it:
// the mode, and the group where the storer belongs to that group (otherwise the storer's own), so
// that a file a group shares stays readable to the group. Where there is no file yet, it has the
// mode any new file gets in that folder (0666 less the umask, or what the folder's default ACL
// gives), found without changing the process's umask, which other threads create files under.
int CreateReplacementFile(const std::string& path, std::string& temporary);

// Removes the temporary files that replacements of `path` left in its folder when they never
// ended (the program was killed, the machine stopped): the regular files named as
// WriteFileAtomically names its temporary files for `path`, and no others. Only for a file whose
// every writer replaces it under a lock that the caller holds now: the temporary file of a
// replacement under way would go too.
void RemoveUnfinishedReplacements(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);
