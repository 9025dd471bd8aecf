#pragma once
#include <string>
#include <string_view>

// Replaces a file so that a crash or a full disk never leaves a half-written file in its place:
// the data goes to a temporary file beside the file it replaces, is flushed to disk, and only then
// renamed over the old file (see TReplacement for what the new file keeps of the old one). On
// failure the old file is untouched, the temporary file is removed, errno holds the cause, and
// `error` (when given) receives the system's reason.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// The file that a store of `path` replaces: `path` itself, or where it is a symbolic link, the file
// the link names, through a chain of links, a relative target taken from the folder of the link
// that holds it. A link that names no file names the file the store makes. Empty, with errno set
// (ELOOP), where the links go round.
std::string ReplacedFile(const std::string& path);

// One replacement of a file, under way: the temporary file is made when the object is, the new
// contents are written into Fd(), and Commit puts them in place. A replacement that is never
// committed, or whose commit fails, is removed when the object goes, and the old file stays as it
// was.
//
// A file the storer may not write (the system's answer for the storer, ACL entries included) is
// not replaced: the replacement fails with the system's reason (EACCES, "Permission denied"), as
// an edit of the file in place would. Root may write any file, as it could in place.
//
// A file that is there is replaced by one that has what it had, as far as the system lets the
// storer give it: its owner (only root may give a file away, so root storing a user's file leaves
// it that user's), its group (where the storer belongs to that group), its whole mode, set-ID bits
// included, and its ACL. A replacement never gives anyone an access the old file did not give:
// where its group cannot be kept, the storer's group gets no more than the old file gave everyone
// else; an ACL that cannot be copied fails the replacement; and a file without an ACL gets none
// from the folder's default ACL. Its temporary file stays private (0600) until the data is in, and
// gets what the old file has at that moment only then (Commit), owner and group before the mode: a
// write by anyone but root, and a change of owner or group, take set-ID bits away.
//
// A file that is not there yet gets the mode any new file gets in its folder (0666 less the umask,
// or what the folder's default ACL gives), found without changing the process's umask, which other
// threads create files under.
//
// A symbolic link is stored through: the link stays, the file it names (ReplacedFile) is replaced,
// and the temporary file stands beside that file, named as RemoveUnfinishedReplacements knows it.
class TReplacement {
public:
    explicit TReplacement(const std::string& path);
    ~TReplacement();
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;

    // The descriptor to write the new contents into, never 0 (writers that take 0 for "no file"
    // would refuse it, and a process with its standard input closed gives it out first); -1 when
    // the replacement could not begin (Error and Errno say why).
    int Fd() const { return fd_; }
    // Flushes the new contents, gives them what the old file has and renames them over it. False
    // when any of it fails (Error and Errno say why); the old file then stays as it was.
    bool Commit();
    // What failed, with the system's reason ("cannot write the file: Permission denied"), and the
    // system's error number alone; empty and 0 while nothing failed.
    const std::string& Error() const { return error_; }
    int Errno() const { return errno_; }
    // The file replaced (ReplacedFile of the path given).
    const std::string& Target() const { return target_; }

private:
    bool fail(const char* what, int err);

    std::string target_, temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::string error_;
    int errno_ = 0;
};

// A copy of the file `from` made under the new name `to` (which must not exist), with what
// `from` has: owner where the storer may give it, group, mode and ACL, as a replacement keeps
// them. On failure nothing is left under `to`, and `error` (when given) receives the reason.
bool CopyFileWithItsAccess(const std::string& from, const std::string& to, std::string* error = nullptr);

// Removes the temporary files that replacements of `path` left when they never ended (the program
// was killed, the machine stopped): the regular files beside the file a store of `path` replaces
// (through a link, where the temporary files stand), named as a replacement names its temporary
// files for it, and no others. Only for a file whose every writer replaces it under a lock that
// the caller holds now: the temporary file of a replacement under way would go too.
void RemoveUnfinishedReplacements(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);
