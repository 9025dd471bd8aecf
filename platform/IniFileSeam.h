#pragma once
// What the profile class (IniFile.h) takes from the system to tell whether its file changed, to
// lock it, and the moment at which it stores, made replaceable for tests: a test cannot make a file
// system that stamps whole seconds or has no locks, a stamp that never changes, or a clock an hour
// ahead on the machine it runs on, nor stop a store between its reading and its writing. These
// hold for this copy of the class (a plug-in carries its own); the program never sets them.
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace ini_seam {

// The time now, which the stamps of a file are compared with (the system's CLOCK_REALTIME when
// unset). The profile takes it before it looks at the file.
void SetClock(std::function<timespec()> clock);

// Applied to what the system tells of a profile file before its stamp is taken.
void SetStatFilter(std::function<void(struct stat&)> filter);

// Called while a store holds the file's lock: after the file was read afresh, before it is
// replaced (or left as it is).
void SetStoreHook(std::function<void(const std::string& fileName)> hook);

// Called in place of flock(2) when a store takes the lock of its profile: it answers as the call
// does, errno included. A test cannot make a file system without locks on the machine it runs on.
void SetFileLocking(std::function<int(int fd, int operation)> flock);

// The folder whose lock every writer of the profile `fileName` takes: the one it stands in, or
// where it is a symbolic link, the one the file it names stands in.
std::string LockedFolderOf(const std::string& fileName);

}  // namespace ini_seam
