#pragma once
// TDBXDataSetReader: a client dataset read as a table parameter, named after the dataset's
// component name, one column per field and every row, read when the command executes.
//
// Column kinds follow the fields: Integer int32, Largeint int64, WideString text, Boolean,
// Float double, Blob and Graphic bytes. A closed dataset reads as a table without columns or
// rows. Reading walks the rows from the first and puts the cursor back where it was, which
// settles an append or edit in progress as any move does.
//
// Ownership: made with the owner flag, the reader owns the dataset and destroys it with
// itself; otherwise it borrows it, and the dataset must outlive the call.

#include "platform/dbx/dbx_reader.h"
#include "platform/midas/client_dataset.h"

namespace dbx {

class TDBXDataSetReader : public TDBXReader {
  public:
    TDBXDataSetReader(midas::TClientDataSet* dataSet, bool instanceOwner)
        : dataSet_(dataSet), instanceOwner_(instanceOwner) {}
    ~TDBXDataSetReader() override;
    TDBXDataSetReader(const TDBXDataSetReader&) = delete;
    TDBXDataSetReader& operator=(const TDBXDataSetReader&) = delete;

    wire::Table ReadTable() override;

  private:
    midas::TClientDataSet* dataSet_;
    bool instanceOwner_;
};

}  // namespace dbx
