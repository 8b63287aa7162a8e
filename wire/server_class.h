#pragma once
// What client and server agree on about the one server class they speak of: its name, its
// provider, its methods with their parameter lists, and where the server listens. The server
// declares its methods from this catalog and the client addresses their parameters by the
// ordinals given here; neither side writes a name or an ordinal of its own.
//
//   command text := class "." method                  "TServerMethods1.EchoString"
//   method       := name param*                        ordinals from 0, the return value last
//   param        := name direction kind
//   direction    := in | in-out | return
//   kind         := text | int32 | variant | object    (a JSON value, or null)
//                 | table | bytes
//
//   DataSetProvider1GetTableName(0 Sender: in object, 1 DataSet: in table,
//                                2 TableName: in-out text)
//   DSServerModuleCreate(0 Sender: in object)
//   DataSetProvider1BeforeGetRecords(0 Sender: in object, 1 OwnerData: in-out variant)
//   DataSetProvider1AfterGetRecords(0 Sender: in object, 1 OwnerData: in-out variant)
//   EchoString(0 Value: in text) -> 1 text
//   ReverseString(0 Value: in text) -> 1 text
//   GetPicture(0 filename: in bytes)
//   GetString(0 s: in text)
//   AS_GetRecords(0 ProviderName: in text, 1 Count: in int32, 2 RecsOut: in-out int32,
//                 3 Options: in int32, 4 CommandText: in text, 5 Params: in-out variant,
//                 6 OwnerData: in-out variant) -> 7 variant
//   AS_ApplyUpdates(0 ProviderName: in text, 1 Delta: in variant, 2 MaxErrors: in int32,
//                   3 ErrorCount: in-out int32, 4 OwnerData: in-out variant) -> 5 variant
//   AS_RowRequest(0 ProviderName: in text, 1 Row: in variant, 2 RequestType: in int32,
//                 3 OwnerData: in-out variant) -> 4 variant
//
// The first eight are the server methods, in the order of the proxy's command fields; the
// last three are the calls of the provider "DataSetProvider1". Each method below is a struct
// with its name, its parameter table and one ordinal constant per parameter, named after it
// (`Result` for the return value); the constants are looked up in the table at compile time,
// so a name that is not in the table does not compile.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/param_types.h"

namespace wire {

// The port a server listens on and a client connects to unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 211;

// The command type of every call of a server method.
inline constexpr const char* kServerMethodCommandType = "DataSnap.ServerMethod";

// The name every method gives its return value.
inline constexpr const char* kReturnParamName = "ReturnParameter";

struct ParamSpec {
    const char* name;
    DataType type;
    ParamDirection direction;
};

struct MethodSpec {
    const char* name;
    std::span<const ParamSpec> params;
};

// The ordinal of the parameter called `name`; a name not in `params` is no constant.
consteval int ordinalOf(std::span<const ParamSpec> params, std::string_view name) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (std::string_view(params[i].name) == name) return static_cast<int>(i);
    }
    throw "no parameter of that name";
}

namespace TServerMethods1 {

inline constexpr const char* kName = "TServerMethods1";
inline constexpr const char* kProviderName = "DataSetProvider1";

namespace kinds {
inline constexpr DataType kText = DataType::WideString;
inline constexpr DataType kInt32 = DataType::Int32;
inline constexpr DataType kVariant = DataType::Variant;
inline constexpr DataType kObject = DataType::Json;
inline constexpr DataType kTable = DataType::Table;
inline constexpr DataType kBytes = DataType::BinaryBlob;
inline constexpr ParamDirection kIn = ParamDirection::Input;
inline constexpr ParamDirection kInOut = ParamDirection::InOut;
inline constexpr ParamDirection kReturn = ParamDirection::ReturnValue;
}  // namespace kinds

struct DataSetProvider1GetTableName {
    static constexpr const char* kName = "DataSetProvider1GetTableName";
    static constexpr ParamSpec kParams[] = {
        {"Sender", kinds::kObject, kinds::kIn},
        {"DataSet", kinds::kTable, kinds::kIn},
        {"TableName", kinds::kText, kinds::kInOut},
    };
    static constexpr int Sender = ordinalOf(kParams, "Sender");
    static constexpr int DataSet = ordinalOf(kParams, "DataSet");
    static constexpr int TableName = ordinalOf(kParams, "TableName");
};

struct DSServerModuleCreate {
    static constexpr const char* kName = "DSServerModuleCreate";
    static constexpr ParamSpec kParams[] = {
        {"Sender", kinds::kObject, kinds::kIn},
    };
    static constexpr int Sender = ordinalOf(kParams, "Sender");
};

struct DataSetProvider1BeforeGetRecords {
    static constexpr const char* kName = "DataSetProvider1BeforeGetRecords";
    static constexpr ParamSpec kParams[] = {
        {"Sender", kinds::kObject, kinds::kIn},
        {"OwnerData", kinds::kVariant, kinds::kInOut},
    };
    static constexpr int Sender = ordinalOf(kParams, "Sender");
    static constexpr int OwnerData = ordinalOf(kParams, "OwnerData");
};

struct DataSetProvider1AfterGetRecords {
    static constexpr const char* kName = "DataSetProvider1AfterGetRecords";
    static constexpr ParamSpec kParams[] = {
        {"Sender", kinds::kObject, kinds::kIn},
        {"OwnerData", kinds::kVariant, kinds::kInOut},
    };
    static constexpr int Sender = ordinalOf(kParams, "Sender");
    static constexpr int OwnerData = ordinalOf(kParams, "OwnerData");
};

struct EchoString {
    static constexpr const char* kName = "EchoString";
    static constexpr ParamSpec kParams[] = {
        {"Value", kinds::kText, kinds::kIn},
        {kReturnParamName, kinds::kText, kinds::kReturn},
    };
    static constexpr int Value = ordinalOf(kParams, "Value");
    static constexpr int Result = ordinalOf(kParams, kReturnParamName);
};

struct ReverseString {
    static constexpr const char* kName = "ReverseString";
    static constexpr ParamSpec kParams[] = {
        {"Value", kinds::kText, kinds::kIn},
        {kReturnParamName, kinds::kText, kinds::kReturn},
    };
    static constexpr int Value = ordinalOf(kParams, "Value");
    static constexpr int Result = ordinalOf(kParams, kReturnParamName);
};

struct GetPicture {
    static constexpr const char* kName = "GetPicture";
    static constexpr ParamSpec kParams[] = {
        {"filename", kinds::kBytes, kinds::kIn},
    };
    static constexpr int filename = ordinalOf(kParams, "filename");
};

struct GetString {
    static constexpr const char* kName = "GetString";
    static constexpr ParamSpec kParams[] = {
        {"s", kinds::kText, kinds::kIn},
    };
    static constexpr int s = ordinalOf(kParams, "s");
};

struct AS_GetRecords {
    static constexpr const char* kName = "AS_GetRecords";
    static constexpr ParamSpec kParams[] = {
        {"ProviderName", kinds::kText, kinds::kIn},
        {"Count", kinds::kInt32, kinds::kIn},
        {"RecsOut", kinds::kInt32, kinds::kInOut},
        {"Options", kinds::kInt32, kinds::kIn},
        {"CommandText", kinds::kText, kinds::kIn},
        {"Params", kinds::kVariant, kinds::kInOut},
        {"OwnerData", kinds::kVariant, kinds::kInOut},
        {kReturnParamName, kinds::kVariant, kinds::kReturn},
    };
    static constexpr int ProviderName = ordinalOf(kParams, "ProviderName");
    static constexpr int Count = ordinalOf(kParams, "Count");
    static constexpr int RecsOut = ordinalOf(kParams, "RecsOut");
    static constexpr int Options = ordinalOf(kParams, "Options");
    static constexpr int CommandText = ordinalOf(kParams, "CommandText");
    static constexpr int Params = ordinalOf(kParams, "Params");
    static constexpr int OwnerData = ordinalOf(kParams, "OwnerData");
    static constexpr int Result = ordinalOf(kParams, kReturnParamName);

    // Options bits: with either of the first two the rows start at the first one.
    static constexpr std::int32_t grMetaData = 1;
    static constexpr std::int32_t grReset = 2;
    static constexpr std::int32_t grXML = 4;
    static constexpr std::int32_t grXMLUTF8 = 8;
};

struct AS_ApplyUpdates {
    static constexpr const char* kName = "AS_ApplyUpdates";
    static constexpr ParamSpec kParams[] = {
        {"ProviderName", kinds::kText, kinds::kIn},
        {"Delta", kinds::kVariant, kinds::kIn},
        {"MaxErrors", kinds::kInt32, kinds::kIn},
        {"ErrorCount", kinds::kInt32, kinds::kInOut},
        {"OwnerData", kinds::kVariant, kinds::kInOut},
        {kReturnParamName, kinds::kVariant, kinds::kReturn},
    };
    static constexpr int ProviderName = ordinalOf(kParams, "ProviderName");
    static constexpr int Delta = ordinalOf(kParams, "Delta");
    static constexpr int MaxErrors = ordinalOf(kParams, "MaxErrors");
    static constexpr int ErrorCount = ordinalOf(kParams, "ErrorCount");
    static constexpr int OwnerData = ordinalOf(kParams, "OwnerData");
    static constexpr int Result = ordinalOf(kParams, kReturnParamName);
};

struct AS_RowRequest {
    static constexpr const char* kName = "AS_RowRequest";
    static constexpr ParamSpec kParams[] = {
        {"ProviderName", kinds::kText, kinds::kIn},
        {"Row", kinds::kVariant, kinds::kIn},
        {"RequestType", kinds::kInt32, kinds::kIn},
        {"OwnerData", kinds::kVariant, kinds::kInOut},
        {kReturnParamName, kinds::kVariant, kinds::kReturn},
    };
    static constexpr int ProviderName = ordinalOf(kParams, "ProviderName");
    static constexpr int Row = ordinalOf(kParams, "Row");
    static constexpr int RequestType = ordinalOf(kParams, "RequestType");
    static constexpr int OwnerData = ordinalOf(kParams, "OwnerData");
    static constexpr int Result = ordinalOf(kParams, kReturnParamName);

    // RequestType bits.
    static constexpr std::int32_t foRecord = 1;
    static constexpr std::int32_t foBlobs = 2;
    static constexpr std::int32_t foDetails = 4;
};

// The method as a catalog entry.
template <typename Method>
constexpr MethodSpec spec() {
    return {Method::kName, Method::kParams};
}

// Every method of the class: the eight server methods, then the three provider calls.
inline constexpr MethodSpec kMethods[] = {
    spec<DataSetProvider1GetTableName>(),
    spec<DSServerModuleCreate>(),
    spec<DataSetProvider1BeforeGetRecords>(),
    spec<DataSetProvider1AfterGetRecords>(),
    spec<EchoString>(),
    spec<ReverseString>(),
    spec<GetPicture>(),
    spec<GetString>(),
    spec<AS_GetRecords>(),
    spec<AS_ApplyUpdates>(),
    spec<AS_RowRequest>(),
};

// "TServerMethods1." and the method's name.
template <typename Method>
std::string commandText() {
    return std::string(kName) + "." + Method::kName;
}
std::string commandText(const MethodSpec& method);

// The method of that name, matched exactly, or nullptr.
const MethodSpec* findMethod(std::string_view name);

}  // namespace TServerMethods1

}  // namespace wire
