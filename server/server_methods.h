#pragma once
// The server methods of "TServerMethods1", declared as the catalog gives them
// (wire/server_class.h):
//
//   DataSetProvider1GetTableName   answers the picture table's name in TableName
//   DSServerModuleCreate           does nothing
//   DataSetProvider1BeforeGetRecords, DataSetProvider1AfterGetRecords
//                                  answer OwnerData as it came
//   EchoString                     answers the text unit for unit
//   ReverseString                  answers the text reversed by code point; an unpaired
//                                  surrogate counts as a code point of its own
//   GetPicture                     stores the bytes it receives as a new picture record
//   GetString                      turns the text back into bytes with Windows-1252
//                                  (wire/windows1252.h), one byte a code unit, and stores
//                                  them the same way
//
// A new picture record is keyed one past the largest key (PictureStore::insertWithNextKey).
// GetPicture refuses Null and anything but bytes; GetString refuses Null, anything but text,
// and a text with a character that Windows-1252 has no byte for. A refusal says what was
// wrong and that nothing was stored, and stores nothing.
//
// Thread safety: the bodies run in any number of sessions at once; the store is safe for that.

#include "server/method_registry.h"
#include "server/storage/picture_store.h"
#include "wire/server_class.h"

namespace server {

constexpr const char* kServerMethodsClass = wire::TServerMethods1::kName;

// `store` outlives the registry.
void registerServerMethods(MethodRegistry& registry, storage::PictureStore& store);

}  // namespace server
