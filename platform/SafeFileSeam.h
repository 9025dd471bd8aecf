#pragma once
// Steps of a replacement (SafeFile.h) that a test makes fail: a test cannot fill the disk at the
// moment a store flushes its last bytes, nor make a file system refuse an ACL that it took on the
// old file. The program never sets them.

namespace safe_file_seam {

enum class Step {
    Flush,       // the flush of the new contents before the rename
    KeepAccess,  // giving the new file the old file's ACL
};

// Makes every replacement from now on fail at `step` with the error number `err`, as the system
// would; 0 lets the step be the system's again.
void FailAt(Step step, int err);

}  // namespace safe_file_seam
