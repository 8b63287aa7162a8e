#include "cli/commands.h"

#include "platform/midas/fields.h"
#include "platform/rtl/exceptions.h"
#include "remote/apply_updates.h"

namespace cli {

namespace {

midas::TBlobField& pictureField(midas::TClientDataSet& table) {
    auto* picture = dynamic_cast<midas::TBlobField*>(&table.FieldByName("Picture"));
    if (picture == nullptr) throw rtl::Exception("The Picture column of the table is no blob");
    return *picture;
}

}  // namespace

void ListPictures(midas::TClientDataSet& table, std::ostream& out) {
    table.Open();
    midas::TField& key = table.FieldByName("Primary_key");
    midas::TBlobField& picture = pictureField(table);
    for (table.First(); !table.Eof(); table.Next()) {
        out << key.AsString() << '\t' << picture.BlobSize() << '\n';
    }
}

void DeletePicture(midas::TClientDataSet& table, std::int32_t key) {
    table.Open();
    midas::TField& keyField = table.FieldByName("Primary_key");
    for (table.First(); !table.Eof(); table.Next()) {
        if (!keyField.IsNull() && keyField.AsInteger() == key) {
            table.Delete();
            remote::ApplyUpdatesReportingRejection(table, -1);
            return;
        }
    }
    throw rtl::Exception("No record with Primary_key " + std::to_string(key));
}

}  // namespace cli
