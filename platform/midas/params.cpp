/*
 * Keeps an ordered list of named parameter values with case-insensitive lookup, and converts it to
 * and from the nested array form sent to a provider. Add and ParamByName both go through
 * FindParam's linear search, so Add never creates a second entry under a name already present.
 * Unpack builds a fresh list and swaps it in only at the end, keeping entries in wire order,
 * duplicate names included.
 */
#include "platform/midas/params.h"

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

namespace midas {

TParam& TParams::Add(std::string name, wire::Value value) {
    if (TParam* existing = FindParam(name)) {
        existing->Value = std::move(value);
        return *existing;
    }
    // Reached only when no entry of that name exists; the returned reference stays valid only
    // until the vector grows again.
    return items_.emplace_back(TParam{std::move(name), std::move(value)});
}

TParam* TParams::FindParam(const std::string& name) {
    for (TParam& p : items_) {
        if (rtl::SameText(p.Name, name)) return &p;
    }
    return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
    if (TParam* p = FindParam(name)) return *p;
    throw rtl::EDatabaseError(rtl::Format("Parameter '%s' not found", {name}));
}

wire::Value TParams::Pack(bool nullWhenEmpty) const {
    if (items_.empty() && nullWhenEmpty) return wire::Value::null();
    std::vector<wire::Value> packed;
    packed.reserve(items_.size());
    for (const TParam& p : items_) {
        packed.push_back(wire::Value::array({wire::Value::textUtf8(p.Name), p.Value}));
    }
    return wire::Value::array(std::move(packed));
}

void TParams::Unpack(const wire::Value& packed) {
    const wire::Value& v = packed.unwrapped();
    if (v.kind() != wire::ValueKind::Array) return;
    std::vector<TParam> items;
    for (const wire::Value& element : v.asArray()) {
        const wire::Value& pair = element.unwrapped();
        // A malformed entry carries nothing we could send back by name.
        if (pair.kind() != wire::ValueKind::Array || pair.asArray().size() != 2) continue;
        const wire::Value& name = pair.asArray()[0].unwrapped();
        if (name.kind() != wire::ValueKind::Text) continue;
        items.push_back(TParam{name.asTextUtf8(), pair.asArray()[1]});
    }
    items_ = std::move(items);
}

}  // namespace midas
