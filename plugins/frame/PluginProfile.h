#pragma once
#include <string>
#include <utility>
#include <vector>

// Readers and writers of profile files (sections of "Key=Value" lines) for plug-ins. They go
// through the program's own profile class, so a value a plug-in writes is what the program reads
// and the other way round. Each takes a file and a section; when either is null the readers give
// the default and the writers write nothing (false).

bool ProfileEraseSection(const char* file, const char* section);

// "1", "ON", "YES", "TRUE" are true and "0", "OFF", "NO", "FALSE" false, in any case; only the
// first five characters of the value count. Anything else, or a missing value, gives the default.
bool ProfileReadBool(const char* file, const char* section, const char* key, bool def);

// Decimal, "0x" hexadecimal or leading-"0" octal, as the text says; the default unless the whole
// value (up to 30 characters) converts. A hexadecimal value up to 0xFFFFFFFF reads back as the
// 32-bit pattern it stands for, so what ProfileWriteInt(hex) wrote comes back unchanged.
int ProfileReadInt(const char* file, const char* section, const char* key, int def);

// The default unless the whole value (up to 63 characters) is a number; "." is the decimal point.
double ProfileReadDouble(const char* file, const char* section, const char* key, double def);

// The value, or the default when the key is missing; at most `size` characters.
std::string ProfileReadString(const char* file, const char* section, const char* key, size_t size, const char* def);

// What the three readers above make of a value's text; false where they give the default.
bool ProfileBoolOf(std::string text, bool& value);
bool ProfileIntOf(std::string text, int& value);
bool ProfileDoubleOf(std::string text, double& value);

bool ProfileWriteBool(const char* file, const char* section, const char* key, bool value);
// "0x%x" when hex, else "%d".
bool ProfileWriteInt(const char* file, const char* section, const char* key, int value, bool hex);
// "%g", with "." as the decimal point whatever the locale.
bool ProfileWriteDouble(const char* file, const char* section, const char* key, double value);
// The texts the two writers above write.
std::string ProfileIntText(int value, bool hex);
std::string ProfileDoubleText(double value);
bool ProfileWriteString(const char* file, const char* section, const char* key, const char* text);
// The section rewritten whole to hold exactly these entries, in this order, in one replacement of
// the file; nothing is written when it holds them already.
using ProfileEntries = std::vector<std::pair<std::string, std::string>>;
bool ProfileWriteSection(const char* file, const char* section, const ProfileEntries& entries);
// These entries written into the section, its other keys kept, in one replacement of the file at
// most; nothing is written when the file holds them already.
bool ProfileWriteKeys(const char* file, const char* section, const ProfileEntries& entries);

// A failed store of the settings in the files above that was not taken yet: the file's name and
// the system's reason; false when there is none. Each profile file's first failure is one, and its
// first after a store of it that succeeded; a failure waiting to be taken gives way to a newer one
// of the same file.
bool ProfileTakeStoreFailure(std::string& file, std::string& reason);
// Stores now what the files above hold from stores that failed; true when every file is current.
bool ProfileStoreUnstored();
// Whether any of the files above holds changes that are not on disk.
bool ProfileHoldsUnstored();

// The hardware configuration file of a plug-in whose library is `modulePath`: scanning back from
// the end, the first "." or "/" decides; a "." has the extension replaced by ".CFG", a "/" (no
// extension in the file name) gets ".CFG" appended. Empty for an empty path.
std::string ConfigPathFor(const std::string& modulePath);
