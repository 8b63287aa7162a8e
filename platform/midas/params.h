#pragma once
// TParams: the parameter list a client dataset sends with its requests and takes back from
// the provider. Names compare without regard to ASCII letter case.
//
// Packed form, as it travels in the Params argument of AS_GetRecords:
//   Null                        an empty list, where the request asks for Null
//   Array [ Array [Text name, value] ... ]   otherwise (an empty list: an empty Array)
// Unpacking an Array replaces the whole list; Null or Empty leave it as it is (the provider
// sent no parameters); anything else is ignored too.

#include <string>
#include <vector>

#include "wire/value.h"

namespace midas {

struct TParam {
    std::string Name;
    wire::Value Value;
};

class TParams {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    const TParam& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
    TParam& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }

    // Replaces the value of a parameter of that name, or adds one at the end.
    TParam& Add(std::string name, wire::Value value);
    TParam* FindParam(const std::string& name);
    // Fails with rtl::EDatabaseError "Parameter '<name>' not found".
    TParam& ParamByName(const std::string& name);
    void Clear() { items_.clear(); }

    // `nullWhenEmpty`: an empty list packs as Null rather than as an empty Array.
    wire::Value Pack(bool nullWhenEmpty) const;
    void Unpack(const wire::Value& packed);

  private:
    std::vector<TParam> items_;
};

}  // namespace midas
