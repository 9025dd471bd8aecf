/*
 * Joins items into one comma-separated line and splits such a line back into items. Join quotes an
 * item only when it is empty or holds a byte at or below space, a double quote or a comma, and
 * doubles any inner quotes. Split reads a quoted item up to its closing quote and a bare item up
 * to a blank or comma, skipping blanks around the separators.
 */
#include "CommaText.h"

std::string CommaTextJoin(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        const std::string& s = items[i];
        // An empty item is written as "": left bare it would vanish at the end of the text.
        bool quote = s.empty();
        // The comparison is on unsigned bytes, so a control character or blank forces quotes while
        // bytes above 127 stay bare.
        for (unsigned char c : s)
            if (c <= ' ' || c == '"' || c == ',') quote = true;
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> CommaTextSplit(const std::string& text)
{
    std::vector<std::string> items;
    const size_t n = text.size();
    auto blank = [&](size_t p) { return p < n && static_cast<unsigned char>(text[p]) <= ' '; };
    size_t p = 0;
    while (blank(p)) ++p;
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    // Two quotes in a row stand for one quote inside the item and a single quote
                    // closes it; a quote that is never closed takes the rest of the text into the
                    // item.
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            size_t start = p;
            while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') ++p;
            item = text.substr(start, p - start);
        }
        items.push_back(std::move(item));
        while (blank(p)) ++p;
        if (p < n && text[p] == ',') {
            // A comma that ends the text closes an empty last item ("a," is "a" and "").
            if (p + 1 == n) items.emplace_back();
            do ++p;
            while (blank(p));
        }
    }
    return items;
}
