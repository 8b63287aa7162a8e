/*
 * Keeps one process-wide converter map behind a mutex. Each marshaller is built with its own copy
 * of that map, so Marshal reads it without locking. Marshal picks the converter by the object's
 * dynamic type and wraps the fields with the demangled class name.
 */
#include "platform/dbx/json_marshal.h"

#include <cxxabi.h>
#include <cstdlib>
#include <mutex>

namespace dbx {

namespace {

struct Registry {
    std::mutex mutex;
    TJSONMarshal::Converters converters;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::string ClassNameOf(const rtl::TObject& object) {
    const char* mangled = typeid(object).name();
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, freed below; on failure status is nonzero and the
    // mangled name is used unchanged.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

nlohmann::json TJSONMarshal::Marshal(const rtl::TObject& object) const {
    nlohmann::json fields = nlohmann::json::object();
    // typeid of a polymorphic reference gives the dynamic type, so a converter registered for a
    // base class is not used for objects of a derived class.
    const auto converter = converters_.find(std::type_index(typeid(object)));
    if (converter != converters_.end()) {
        fields = converter->second(object);
    } else if (const auto* component = dynamic_cast<const rtl::TComponent*>(&object)) {
        fields["Name"] = component->Name;
    }
    return {{"type", ClassNameOf(object)}, {"fields", std::move(fields)}};
}

void TJSONMarshal::RegisterConverter(std::type_index type, Converter converter) {
    const std::lock_guard lock(registry().mutex);
    registry().converters.insert_or_assign(type, std::move(converter));
}

void TJSONMarshal::UnregisterConverter(std::type_index type) {
    const std::lock_guard lock(registry().mutex);
    registry().converters.erase(type);
}

std::unique_ptr<TJSONMarshal> TJSONMarshal::WithRegisteredConverters() {
    const std::lock_guard lock(registry().mutex);
    return std::make_unique<TJSONMarshal>(registry().converters);
}

}  // namespace dbx
