/*
 * Fills a pattern's placeholders from a list of strings in one left-to-right pass and copies
 * everything else through unchanged.
 */
#include "platform/rtl/exceptions.h"

#include <cctype>
#include <vector>

namespace rtl {

std::string Format(const std::string& pattern, std::initializer_list<std::string> args) {
    const std::vector<std::string> values(args);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone '%' as the pattern's last character is copied as it is.
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        if (pattern[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // An explicit index ("%1:s") or the next argument ("%s", "%d").
        std::size_t j = i + 1;
        std::size_t index = next;
        if (std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            std::size_t k = j;
            std::size_t n = 0;
            while (k < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[k]))) {
                n = n * 10 + static_cast<std::size_t>(pattern[k] - '0');
                ++k;
            }
            if (k < pattern.size() && pattern[k] == ':') {
                // "%1:s" takes argument 1, and a following plain "%s" continues from argument 2.
                index = n;
                j = k + 1;
            }
        }
        if (j < pattern.size() && (pattern[j] == 's' || pattern[j] == 'd')) {
            // An index beyond the list inserts nothing. "%x", or "%5" without ":" and a type
            // letter, keeps the '%' and copies the remaining characters literally.
            out += index < values.size() ? values[index] : std::string();
            next = index + 1;
            i = j;
        } else {
            out.push_back('%');
        }
    }
    return out;
}

}  // namespace rtl
