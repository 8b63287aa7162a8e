#pragma once
// Picture-table packets built in tests, shaped as the server's provider sends them.

#include <string>
#include <vector>

#include "wire/packet.h"

namespace tovimar::test {

inline wire::Value picture(const std::string& bytes) {
    return wire::Value::bytes(wire::SharedBytes::copyOf(bytes));
}

inline std::vector<wire::FieldDef> pictureFields(
    wire::FieldKind pictureKind = wire::FieldKind::Blob,
    const std::string& keyName = "Primary_key") {
    return {{keyName, wire::FieldKind::Integer, true, false, true, 0},
            {"Picture", pictureKind, false, false, false, 0}};
}

inline wire::Row pictureRow(int key, const wire::Cell& content) {
    return {wire::Value::int32(key), content};
}

// Rows keyed 1..count, each picture "picture <key>".
inline wire::DataPacket pictureTable(int count,
                                     wire::FieldKind pictureKind = wire::FieldKind::Blob) {
    wire::DataPacket p;
    p.fields = pictureFields(pictureKind);
    for (int key = 1; key <= count; ++key) {
        p.rows.push_back(pictureRow(key, picture("picture " + std::to_string(key))));
    }
    return p;
}

}  // namespace tovimar::test
