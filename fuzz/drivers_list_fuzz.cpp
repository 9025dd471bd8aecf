// The drivers list in the profile: any section reads into a list of entries, at once whatever
// its count says, and a list the program writes back reads as the same entries.
#include "CommaText.h"
#include "DriversList.h"
#include "FuzzSupport.h"
#include "IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzz::ScratchPath("drivers.ini");
    if (!fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data), size))) fuzz::Fail("scratch file");
    TIniFile ini(path);
    const std::vector<TDriverEntry> entries = ReadDriverEntries(ini);
    fuzz::Check(entries.size() <= size, "no more entries than the file has lines");

    // Written as the list writes itself, the entries read back the same.
    TIniFile::Batch batch(ini);
    ini.EraseSection("DriversList");
    ini.WriteInteger("DriversList", "DriversCount", static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        ini.WriteString("DriversList", "Driver" + std::to_string(i),
                        CommaTextJoin({entries[i].path, entries[i].enabled ? "1" : "0"}));
    ini.UpdateFile();
    fuzz::Check(ReadDriverEntries(ini) == entries, "a written list reads back");
    return 0;
}
