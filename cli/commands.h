#pragma once
// The CLI's commands on the picture table. `table` is the picture table as
// remote::PictureClient sets it up; each command opens it. Output goes to `out`.
//
// ListPictures and DeletePicture raise rtl::Exception (or a DBX or socket error) on failure.
// The commands over several pictures go on past a picture that fails: they print its message
// on `err` and answer how many failed.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dbx/dbx_connection.h"
#include "platform/midas/client_dataset.h"

namespace cli {

// One line per record, in the provider's order: Primary_key, a tab, the Picture size in bytes.
void ListPictures(midas::TClientDataSet& table, std::ostream& out);

// Deletes the record with that key and applies with no error limit. A rejection by the
// server is raised with the server's message; a key that is not there is an error too.
void DeletePicture(midas::TClientDataSet& table, std::int32_t key);

// Adds each file as the window's "AddPicture" does: decoded by content, stored as a 32-bit
// bitmap under the next key, applied with no error allowed, the table fetched anew, and a
// rejection reported. Prints "KEY<TAB>FILE" for each stored file. With `progress`, a line
// on `err` says how far it has come, rewritten in place.
int AddPictures(midas::TClientDataSet& table, const std::vector<std::string>& files,
                std::ostream& out, std::ostream& err, bool progress);

// Writes the picture of the record keyed `key` to `fileName`: "-" writes the stored bytes as
// they are to `out`; a name ending in ".bmp" gets the stored serial form exactly, without a
// graphic header; any other ending the picture encoded in that format, alpha straight.
// Raises for a missing record, a record without a picture, content that is not a readable
// bitmap, and a file that cannot be written.
void ExportPicture(midas::TClientDataSet& table, std::int32_t key, const std::string& fileName,
                   std::ostream& out);

// Writes every record's picture to DIR/KEY.png and answers how many could not be written;
// records without a picture are passed over.
int ExportAllPictures(midas::TClientDataSet& table, const std::string& directory,
                      std::ostream& err);

// The window's "Add by Stream" and "Add by StringStream" on `fileName`: the picture's serial
// form handed to GetPicture as bytes, or to GetString as Windows-1252 text, through a proxy on
// `connection`. Prints what the window's message box says ("70", "string on client 70").
void SendPictureAsStream(dbx::TDBXConnection* connection, const std::string& fileName,
                         std::ostream& out);
void SendPictureAsString(dbx::TDBXConnection* connection, const std::string& fileName,
                         std::ostream& out);

}  // namespace cli
