#pragma once
// The server class "TServerMethods1" that the client's proxy calls.

#include "server/method_registry.h"
#include "wire/server_class.h"

namespace server {

constexpr const char* kServerMethodsClass = wire::TServerMethods1::kName;

void registerServerMethods(MethodRegistry& registry);

}  // namespace server
