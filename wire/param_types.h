#pragma once
// The parameter descriptions a server declares for its methods and sends back on prepare.
// Both ends speak these numbers; they are pinned because they travel on the wire.

#include <cstdint>
#include <string>

namespace wire {

enum class DataType : std::uint8_t {
    Unknown = 0,
    WideString = 1,  // UTF-16 text
    Int32 = 2,
    Int64 = 3,
    Double = 4,
    Boolean = 5,
    BinaryBlob = 6,  // a byte stream
    Json = 7,        // a JSON value, e.g. a marshalled object
    Table = 8,       // a reader's columns and rows
    Variant = 9,
};

enum class ParamDirection : std::uint8_t {
    Input = 1,
    Output = 2,
    InOut = 3,
    ReturnValue = 4,
};

struct ParamDescriptor {
    DataType dataType = DataType::Unknown;
    std::uint8_t subType = 0;
    ParamDirection direction = ParamDirection::Input;
    std::int32_t precision = 0;
    std::int32_t scale = 0;
    std::string name;
    std::int32_t position = 0;
    std::int64_t size = 0;

    bool isInput() const {
        return direction == ParamDirection::Input || direction == ParamDirection::InOut;
    }
    bool comesBack() const { return direction != ParamDirection::Input; }
    friend bool operator==(const ParamDescriptor&, const ParamDescriptor&) = default;
};

const char* toString(DataType type);
const char* toString(ParamDirection direction);

}  // namespace wire
