#pragma once
// Rules of the picture table that the window and tovimar-cli share.

#include <cstdint>

#include "platform/midas/client_dataset.h"

namespace remote {

// The key a new picture record gets: one past the largest Primary_key among the rows the
// dataset holds, the row being appended left out; 1 when it holds none. (The count of rows
// plus one would repeat a key once a row has been deleted.) The cursor does not move, so a row
// being appended stays where it is. Fails with rtl::EDatabaseError when no 32-bit key is left.
std::int32_t NextPictureKey(const midas::TClientDataSet& dataSet);

}  // namespace remote
