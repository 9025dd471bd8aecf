#pragma once
#include <string>
#include <vector>

// Comma text, the form of profile entries that hold several values: items separated by commas; an
// item holding a blank, a control character, a comma or a double quote, and an empty item, is
// written in double quotes with inner quotes doubled. Reading drops blanks between items, and an
// unquoted item ends at a blank, as the class library's comma text does; a comma at the very end
// closes an empty last item. Splitting what was joined gives the same items back, every list.
std::string CommaTextJoin(const std::vector<std::string>& items);
std::vector<std::string> CommaTextSplit(const std::string& text);
