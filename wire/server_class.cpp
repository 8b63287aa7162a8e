/*
 * Forms command text as kName, a dot and a method's name, and finds a method in kMethods by exact
 * name, or null.
 */
#include "wire/server_class.h"

namespace wire::TServerMethods1 {

std::string commandText(const MethodSpec& method) {
    return std::string(kName) + "." + method.name;
}

const MethodSpec* findMethod(std::string_view name) {
    for (const MethodSpec& method : kMethods) {
        if (name == method.name) return &method;
    }
    return nullptr;
}

}  // namespace wire::TServerMethods1
