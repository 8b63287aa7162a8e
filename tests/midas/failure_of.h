#pragma once

#include <string>

#include "platform/rtl/exceptions.h"

namespace tovimar::test {

// The class and message of the rtl::Exception that `f` throws; "" when it throws nothing.
template <typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return {};
}

}  // namespace tovimar::test
