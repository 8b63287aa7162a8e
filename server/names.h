#pragma once
// Names that clients send (connection parameters, providers, fields) are matched without
// regard to ASCII letter case, as the clients expect of them.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace server {

inline bool SameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace server
