/*
 * Fills and searches the map from class name to method name to Method, and reads typed arguments
 * out of a call's value slots. Both forms of add give each parameter its index as its position.
 * Lookups take string_view and compare through std::less<> without building strings.
 */
#include "server/method_registry.h"

#include <limits>

namespace server {

wire::ParamDescriptor param(std::string name, wire::DataType type, wire::ParamDirection direction) {
    wire::ParamDescriptor p;
    p.dataType = type;
    p.direction = direction;
    p.name = std::move(name);
    return p;
}

wire::ParamDescriptor returns(wire::DataType type) {
    // Every return slot carries this name, and add numbers it wherever it stands in the list, so
    // the caller puts it last.
    return param("ReturnParameter", type, wire::ParamDirection::ReturnValue);
}

Method& MethodRegistry::add(std::string className, std::string name,
                            std::vector<wire::ParamDescriptor> params, MethodBody body) {
    for (std::size_t i = 0; i < params.size(); ++i)
        params[i].position = static_cast<std::int32_t>(i);
    auto& methods = classes_[className];
    Method method{className, name, std::move(params), std::move(body)};
    const auto [at, added] = methods.emplace(name, std::move(method));
    if (!added) throw std::logic_error("method " + className + "." + name + " registered twice");
    // The reference stays valid while the registry lives, as std::map never moves its elements on
    // later insertions; addQuick sets quick through it.
    return at->second;
}

Method& MethodRegistry::add(std::string className, const wire::MethodSpec& method,
                            MethodBody body) {
    std::vector<wire::ParamDescriptor> params;
    params.reserve(method.params.size());
    for (const wire::ParamSpec& p : method.params) {
        params.push_back(param(p.name, p.type, p.direction));
    }
    return add(std::move(className), method.name, std::move(params), std::move(body));
}

void MethodRegistry::addQuick(std::string className, const wire::MethodSpec& method,
                              MethodBody body) {
    add(std::move(className), method, std::move(body)).quick = true;
}

bool MethodRegistry::replaceBody(std::string_view className, std::string_view name,
                                 MethodBody body) {
    const auto c = classes_.find(className);
    if (c == classes_.end()) return false;
    const auto m = c->second.find(name);
    if (m == c->second.end()) return false;
    // Only the body changes; the parameters and quick stay as registered.
    m->second.body = std::move(body);
    return true;
}

bool MethodRegistry::hasClass(std::string_view className) const {
    return classes_.find(className) != classes_.end();
}

const Method* MethodRegistry::find(std::string_view className, std::string_view name) const {
    const auto c = classes_.find(className);
    if (c == classes_.end()) return nullptr;
    const auto m = c->second.find(name);
    return m == c->second.end() ? nullptr : &m->second;
}

const wire::SharedBytes& textArgument(const CallContext& call,
                                      const std::vector<wire::Value>& values, std::size_t index) {
    // Null yields this one shared empty value, which outlives every call.
    static const wire::SharedBytes kEmpty;
    const wire::Value& v = values.at(index).unwrapped();
    if (v.kind() == wire::ValueKind::Text) return v.textUnits();
    if (v.isNull()) return kEmpty;
    throw MethodError(call.method.qualifiedName() + ": parameter " +
                      call.method.params.at(index).name + " must be text, not " +
                      wire::toString(v.kind()));
}

std::int32_t int32Argument(const CallContext& call, const std::vector<wire::Value>& values,
                           std::size_t index) {
    const wire::Value& v = values.at(index).unwrapped();
    if (v.kind() == wire::ValueKind::Int32) return v.asInt32();
    if (v.isNull()) return 0;
    // A 64-bit value is taken only within the int32 range: 5 gives 5, while 3000000000 fails. The
    // message describes the value itself, not only its kind as in textArgument.
    if (v.kind() == wire::ValueKind::Int64 &&
        v.asInt64() >= std::numeric_limits<std::int32_t>::min() &&
        v.asInt64() <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(v.asInt64());
    }
    throw MethodError(call.method.qualifiedName() + ": parameter " +
                      call.method.params.at(index).name + " must be a 32-bit integer, not " +
                      wire::describe(v));
}

}  // namespace server
