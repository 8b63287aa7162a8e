#pragma once
// TDBXReader: the rows a table parameter sends, read when its command executes.
//
// Ownership: a parameter value set with a reader and the owner flag destroys the reader when
// the value is replaced, cleared or destroyed (platform/dbx/dbx_value.h).

#include "wire/value.h"

namespace dbx {

class TDBXReader {
  public:
    virtual ~TDBXReader() = default;
    // The table as it is now: its name, its columns and all of its rows.
    virtual wire::Table ReadTable() = 0;
};

}  // namespace dbx
