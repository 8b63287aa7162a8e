#pragma once
// Fields: typed access to one column of a client dataset's active record.
//
// A dataset makes one field per column of the metadata when it opens and destroys them all
// when it closes: a TField& or TField* from FieldByName, FindField or Fields is valid only
// until the next Close. The dataset owns its fields.
//
// Reading gives the active record's value: the row being inserted or edited, else the current
// row. With no current row (an empty dataset) every field reads as null: 0, "", empty content,
// and nothing fails. A blob that the packets left out is fetched once, when it is first read
// (FetchOnDemand), by one AS_RowRequest for the whole row.
//
// Writing needs the dataset in insert or edit state, else it fails with EDatabaseError
// "<dataset>: Dataset not in edit or insert mode". A field the metadata marks read-only fails
// with "<dataset>: Field '<name>' cannot be modified". Conversions that cannot be made fail
// with EConvertError ("'abc' is not a valid integer value") or EDatabaseError ("Cannot access
// field '<name>' as type Boolean").
//
// Blob contents are wire::SharedBytes: reading shares the bytes the packet brought (no copy),
// and bytes written are held once, by the field's record.
//
// Threading: the dataset's thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/classes.h"
#include "wire/packet.h"

namespace midas {

class TClientDataSet;

enum TFieldType {
    ftUnknown,
    ftInteger,
    ftLargeint,
    ftWideString,
    ftBoolean,
    ftFloat,
    ftBlob,
    ftGraphic
};

// The name the platform gives a field type ("Integer", "Blob", "Graphic", ...).
const char* FieldTypeName(TFieldType type);

class TField {
  public:
    TField(TClientDataSet& dataSet, const wire::FieldDef& def, int index);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TClientDataSet& DataSet() const { return dataSet_; }
    const std::string& FieldName() const { return def_.name; }
    // Shown in grid titles and messages in place of the field name when set.
    std::string DisplayLabel;
    const std::string& DisplayName() const {
        return DisplayLabel.empty() ? def_.name : DisplayLabel;
    }
    TFieldType DataType() const { return type_; }
    int Index() const { return index_; }
    int Size() const { return static_cast<int>(def_.size); }
    bool Required() const { return def_.required; }
    bool ReadOnly() const { return def_.readOnly; }
    bool IsBlob() const { return type_ == ftBlob || type_ == ftGraphic; }
    bool Visible = true;
    // Whether values may be written once the dataset edits: neither the field nor the dataset
    // (ReadOnly, or a read-only packet) is read-only. Grids also leave blobs alone (IsBlob).
    bool CanModify() const;

    bool IsNull() const;
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    // Text fields in UTF-8; blob fields their bytes as they are. Setting "" clears a field
    // that is not text.
    std::string AsString() const;
    void SetAsString(const std::string& value);
    // The stored value itself (Null when empty).
    wire::Value AsVariant() const;
    void SetAsVariant(const wire::Value& value);
    void Clear();

    // What a grid cell shows for the active record, and for any row of the view (positions
    // as TClientDataSet::DisplayRowCount counts them). Never fetches anything.
    std::string DisplayText() const;
    std::string DisplayTextAt(int displayRow) const;

  protected:
    // Conversions of a stored, non-null value and into one. The base versions fail with the
    // access error: a type the field cannot be read or written as.
    virtual std::string textOf(const wire::Value& v) const;
    virtual wire::Value fromText(const std::string& text) const;
    virtual std::int64_t integerOf(const wire::Value& v) const;
    virtual wire::Value fromInteger(std::int64_t i) const;
    virtual double floatOf(const wire::Value& v) const;
    virtual wire::Value fromFloat(double d) const;
    virtual bool booleanOf(const wire::Value& v) const;
    virtual wire::Value fromBoolean(bool b) const;
    // Text shown for a cell; `cell` is null when there is no record.
    virtual std::string displayTextOf(const wire::Cell* cell) const;

    [[noreturn]] void accessError(const char* typeName) const;
    // The active record's value, with a left-out blob fetched; Null when there is no record.
    wire::Value value() const;
    void write(wire::Value v);

  private:
    TClientDataSet& dataSet_;
    wire::FieldDef def_;
    TFieldType type_;
    int index_;
};

class TIntegerField : public TField {
  public:
    using TField::TField;

  protected:
    std::string textOf(const wire::Value& v) const override;
    wire::Value fromText(const std::string& text) const override;
    std::int64_t integerOf(const wire::Value& v) const override;
    wire::Value fromInteger(std::int64_t i) const override;
    double floatOf(const wire::Value& v) const override;
    wire::Value fromFloat(double d) const override;
};

class TLargeintField : public TIntegerField {
  public:
    using TIntegerField::TIntegerField;

  protected:
    wire::Value fromInteger(std::int64_t i) const override;
};

class TWideStringField : public TField {
  public:
    using TField::TField;

  protected:
    std::string textOf(const wire::Value& v) const override;
    wire::Value fromText(const std::string& text) const override;
    std::int64_t integerOf(const wire::Value& v) const override;
    wire::Value fromInteger(std::int64_t i) const override;
    double floatOf(const wire::Value& v) const override;
    wire::Value fromFloat(double d) const override;
    bool booleanOf(const wire::Value& v) const override;
    wire::Value fromBoolean(bool b) const override;
};

class TBooleanField : public TField {
  public:
    using TField::TField;

  protected:
    std::string textOf(const wire::Value& v) const override;
    wire::Value fromText(const std::string& text) const override;
    bool booleanOf(const wire::Value& v) const override;
    wire::Value fromBoolean(bool b) const override;
};

class TFloatField : public TField {
  public:
    using TField::TField;

  protected:
    std::string textOf(const wire::Value& v) const override;
    wire::Value fromText(const std::string& text) const override;
    std::int64_t integerOf(const wire::Value& v) const override;
    wire::Value fromInteger(std::int64_t i) const override;
    double floatOf(const wire::Value& v) const override;
    wire::Value fromFloat(double d) const override;
};

// Blob contents: bytes, streams, and the graphic form with its optional 8-byte header
//   header := Count:uint16 (1) HType:uint16 (0x0100) Size:uint32 (bytes that follow)
// (little-endian), which a graphic field writes before a picture and any reader skips when
// the content starts with one.
class TBlobField : public TField {
  public:
    using TField::TField;

    // The content, shared with the record; empty when null or with no record.
    wire::SharedBytes AsBytes() const;
    void SetAsBytes(wire::SharedBytes bytes);
    // The content's size in bytes. A blob the packet left out is not fetched for it: the packet
    // told its size.
    std::int64_t BlobSize() const;
    // Writes the content at the stream's position.
    void SaveToStream(rtl::TStream& stream) const;
    // Replaces the content with the whole stream, from its beginning.
    void LoadFromStream(rtl::TStream& stream);

    // Whether a graphic field writes the header before a picture; on for every blob field.
    bool GraphicHeader = true;
    // Stores a picture's serial form, preceded by the header (platform/graphics/graphic_header.h)
    // when this field's kind asks for one (ftGraphic with GraphicHeader on).
    void SetGraphicData(std::string_view serialForm);
    // The content past a header recognised by content (whatever the kind); a slice of the
    // content, not a copy.
    wire::SharedBytes GraphicData() const;

  protected:
    std::string textOf(const wire::Value& v) const override;
    wire::Value fromText(const std::string& text) const override;
    std::string displayTextOf(const wire::Cell* cell) const override;
};

class TGraphicField : public TBlobField {
  public:
    using TBlobField::TBlobField;
};

}  // namespace midas
