#pragma once
// The CLI's commands on the picture table. Each writes its output to `out` and raises
// rtl::Exception (or a DBX or socket error) on failure.

#include <cstdint>
#include <ostream>

#include "platform/midas/client_dataset.h"

namespace cli {

// `table` is the picture table as remote::PictureClient sets it up; each command opens it.

// One line per record, in the provider's order: Primary_key, a tab, the Picture size in bytes.
void ListPictures(midas::TClientDataSet& table, std::ostream& out);

// Deletes the record with that key and applies with no error limit. A rejection by the
// server is raised with the server's message; a key that is not there is an error too.
void DeletePicture(midas::TClientDataSet& table, std::int32_t key);

}  // namespace cli
