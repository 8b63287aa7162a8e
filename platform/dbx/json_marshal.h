#pragma once
// TJSONMarshal: turns an object into the JSON value that carries it as an object parameter.
//
//   object := {"type": TYPE, "fields": {NAME: VALUE, ...}}
//   TYPE   := the object's class with its namespaces, "vcl::TButton"
//
// The fields are what the converter registered for the object's exact class makes of it. A
// class without a converter gives {"Name": NAME} when it is a component, else no fields.
//
// Converters are registered with the framework (RegisterConverter) and taken by each
// marshaller when it is made (TDBXCommand::GetJSONMarshaler): a marshaller does not see a
// converter registered after it. A converter that throws fails the marshalling with its
// exception.
//
// Threading: registering is safe from any thread; a marshaller belongs to one thread.

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "platform/rtl/classes.h"

namespace dbx {

class TJSONMarshal {
  public:
    using Converter = std::function<nlohmann::json(const rtl::TObject& object)>;
    using Converters = std::map<std::type_index, Converter>;

    explicit TJSONMarshal(Converters converters) : converters_(std::move(converters)) {}
    TJSONMarshal(const TJSONMarshal&) = delete;
    TJSONMarshal& operator=(const TJSONMarshal&) = delete;

    nlohmann::json Marshal(const rtl::TObject& object) const;

    // Replaces any converter registered for `type` before.
    static void RegisterConverter(std::type_index type, Converter converter);
    static void UnregisterConverter(std::type_index type);
    // A marshaller with the converters registered now.
    static std::unique_ptr<TJSONMarshal> WithRegisteredConverters();

  private:
    Converters converters_;
};

// "vcl::TButton" for a vcl::TButton, whatever the pointer it is reached through.
std::string ClassNameOf(const rtl::TObject& object);

}  // namespace dbx
