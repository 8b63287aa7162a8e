#pragma once
// The server class "TServerMethods1" that the client's proxy calls.

#include "server/method_registry.h"

namespace server {

constexpr const char* kServerMethodsClass = "TServerMethods1";

void registerServerMethods(MethodRegistry& registry);

}  // namespace server
