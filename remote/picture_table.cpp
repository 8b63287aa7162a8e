/*
 * NextPictureKey parses each row's displayed Primary_key, keeps the largest, and checks the 32-bit
 * limit before adding one.
 */
#include "remote/picture_table.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "platform/midas/fields.h"
#include "platform/rtl/exceptions.h"

namespace remote {

// The keys are read as the grid shows them, which reaches every row without moving the cursor.
std::int32_t NextPictureKey(const midas::TClientDataSet& dataSet) {
    const midas::TField& key = dataSet.FieldByName("Primary_key");
    // -1 when no row is being inserted, so no row is skipped.
    const int appended =
        dataSet.State() == midas::TDataSetState::dsInsert ? dataSet.ActiveDisplayRow() : -1;
    // Starting at 0 makes negative keys irrelevant and an empty dataset answer 1.
    std::int64_t largest = 0;
    for (int row = 0; row < dataSet.DisplayRowCount(); ++row) {
        if (row == appended) continue;
        const std::string text = key.DisplayTextAt(row);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Text that is not wholly a number, such as an empty key, is ignored; e.g. keys 1, 2 and 5
        // give 6.
        if (ec == std::errc() && end == text.data() + text.size())
            largest = std::max(largest, value);
    }
    if (largest >= std::numeric_limits<std::int32_t>::max()) {
        throw rtl::EDatabaseError(dataSet.Name + ": No key is left after " +
                                  std::to_string(largest));
    }
    return static_cast<std::int32_t>(largest + 1);
}

}  // namespace remote
