/*
 * Turns a client dataset into a wire table. Each field becomes a column whose kind is mapped from
 * its field type. Each record becomes a row of its fields' variant values, read by walking the
 * dataset's cursor from the first record to the end.
 */
#include "platform/dbx/dataset_reader.h"

namespace dbx {

namespace {

wire::ValueKind kindOf(midas::TFieldType type) {
    switch (type) {
        case midas::ftInteger:
            return wire::ValueKind::Int32;
        case midas::ftLargeint:
            return wire::ValueKind::Int64;
        case midas::ftWideString:
            return wire::ValueKind::Text;
        case midas::ftBoolean:
            return wire::ValueKind::Boolean;
        case midas::ftFloat:
            return wire::ValueKind::Double;
        case midas::ftBlob:
        case midas::ftGraphic:
            return wire::ValueKind::Bytes;
        // Unknown, and any type not listed above, map to Null.
        case midas::ftUnknown:
            break;
    }
    return wire::ValueKind::Null;
}

}  // namespace

TDBXDataSetReader::~TDBXDataSetReader() {
    if (instanceOwner_) delete dataSet_;
}

wire::Table TDBXDataSetReader::ReadTable() {
    wire::Table table;
    table.name = dataSet_->Name;
    // The name is set even for a closed dataset, which then returns with no columns or rows.
    if (!dataSet_->Active()) return table;
    for (const midas::TField* field : dataSet_->Fields()) {
        table.columns.push_back({field->FieldName(), kindOf(field->DataType())});
    }
    const int current = dataSet_->RecNo();
    for (dataSet_->First(); !dataSet_->Eof(); dataSet_->Next()) {
        std::vector<wire::Value>& row = table.rows.emplace_back();
        for (const midas::TField* field : dataSet_->Fields()) row.push_back(field->AsVariant());
    }
    // Only a positive record number is restored; otherwise the cursor stays where the walk ended.
    if (current > 0) dataSet_->SetRecNo(current);
    return table;
}

}  // namespace dbx
