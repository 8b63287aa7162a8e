#pragma once
// TDBXWritableValue: the value of one command parameter, set before a call and read after it.
//
// Ownership: a stream or reader set with the owner flag belongs to the value from that moment
// and is freed when the value is replaced, cleared or destroyed; without the flag the caller
// keeps it and must keep it alive until the call has been executed. Text keeps its exact UTF-16
// code units. Getters of a kind that does not match fail with TDBXError.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dbx/dbx_reader.h"
#include "platform/rtl/classes.h"
#include "wire/param_types.h"
#include "wire/value.h"

namespace dbx {

class TDBXWritableValue {
  public:
    explicit TDBXWritableValue(wire::DataType type) : type_(type) {}
    ~TDBXWritableValue();
    TDBXWritableValue(const TDBXWritableValue&) = delete;
    TDBXWritableValue& operator=(const TDBXWritableValue&) = delete;

    wire::DataType DataType() const { return type_; }
    // Whether a value or a null has been set (or received) since the last Clear.
    bool IsAssigned() const { return assigned_; }
    bool IsNull() const;

    void SetNull();
    // Takes the text over; move a large text in to hand it over without a copy.
    void SetWideString(std::u16string text);
    void SetInt32(std::int32_t value);
    void SetInt64(std::int64_t value);
    void SetBoolean(bool value);
    void SetDouble(double value);
    // A null `stream` sets a null. Sent from the stream's position to its end at execution.
    void SetStream(rtl::TStream* stream, bool instanceOwner);
    void SetBytes(wire::SharedBytes bytes);
    void SetJSONValue(std::string jsonText);
    // A null `reader` sets a null. Its table is read at execution.
    void SetDBXReader(TDBXReader* reader, bool instanceOwner);
    void SetAsVariant(const wire::Value& variant);

    std::u16string GetWideString() const;
    wire::Value GetWideStringValue() const;  // the text without copying it out
    std::int32_t GetInt32() const;
    std::int64_t GetInt64() const;
    bool GetBoolean() const;
    wire::SharedBytes GetBytes() const;
    std::string GetJSONValue() const;
    wire::Value GetAsVariant() const;

    // Drops the value and whatever it owns.
    void Clear();

    // For the command: what to send, and what came back.
    wire::Value ToWire() const;
    void AssignFromWire(wire::Value value);

  private:
    void assign(wire::Value value);
    void release();

    wire::DataType type_;
    bool assigned_ = false;
    wire::Value value_;
    rtl::TStream* stream_ = nullptr;
    TDBXReader* reader_ = nullptr;
    bool ownsSource_ = false;  // of the stream or the reader
};

}  // namespace dbx
