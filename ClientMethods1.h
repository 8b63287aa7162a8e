#pragma once
// TServerMethods1Client: the proxy of the server class "TServerMethods1", one method for each
// of its methods, each running the server method of the same name over the borrowed DBX
// connection and handing back what the server returns. Parameter lists: wire/server_class.h;
// the call pattern, the failures and the connection it borrows: platform/dbx/ds_admin_client.h.
//
// Each method's command is made and prepared at its first call and kept until the proxy is
// released, which closes the commands on the server in the order of their fields. A proxy
// made and released without a call sends nothing.
//
// Values: text travels as its exact UTF-16 code units, U+0000 and lone surrogates included.
// An object goes as JSON (platform/dbx/json_marshal.h), or Null when there is none. A dataset
// goes as a table named after its component (platform/dbx/dataset_reader.h), or Null when
// there is none. OwnerData goes as a variant and is replaced by the server's. A stream goes
// from its current position to its end, so whoever fills it rewinds it first: at its end it
// sends empty bytes, and no stream sends Null.
//
// Ownership, with the instance-owner flag set (the one-argument constructor):
// - Sender is released right after its conversion, during the call; should the call fail
//   before or during the conversion, it is released as the call ends all the same;
// - DataSet goes to the reader that sends it, the stream to its command's parameter value
//   (at SetStream, when the call has reached the parameter): each is released when a later
//   call of the same method replaces it, when the proxy is released, or when the connection
//   closes, whichever comes first; a dataset whose call fails before it reaches its reader is
//   released as the call ends;
// - a stream whose call fails before reaching its parameter stays the caller's. The overload
//   that takes a std::unique_ptr tells the caller which: it is emptied exactly when the
//   command takes the stream over.
// Without the flag the caller keeps all of them and may release them once the call returns.
//
// Threading: the thread that calls it.

#include <memory>
#include <string>

#include "platform/dbx/ds_admin_client.h"
#include "platform/rtl/classes.h"
#include "wire/value.h"

namespace midas {
class TClientDataSet;
}

class TServerMethods1Client : public dbx::TDSAdminClient {
  public:
    explicit TServerMethods1Client(dbx::TDBXConnection* ADBXConnection);
    TServerMethods1Client(dbx::TDBXConnection* ADBXConnection, bool AInstanceOwner);
    ~TServerMethods1Client() override;

    void DataSetProvider1GetTableName(rtl::TObject* Sender, midas::TClientDataSet* DataSet,
                                      std::u16string& TableName);
    void DSServerModuleCreate(rtl::TObject* Sender);
    void DataSetProvider1BeforeGetRecords(rtl::TObject* Sender, wire::Value& OwnerData);
    void DataSetProvider1AfterGetRecords(rtl::TObject* Sender, wire::Value& OwnerData);
    // Texts are taken by value: move a large one in to send it without a copy.
    std::u16string EchoString(std::u16string Value);
    std::u16string ReverseString(std::u16string Value);
    void GetPicture(rtl::TMemoryStream* filename);
    void GetPicture(std::unique_ptr<rtl::TMemoryStream>& filename);
    void GetString(std::u16string s);

  private:
    void getRecordsEvent(std::unique_ptr<dbx::TDBXCommand>& field, const std::string& text,
                         int senderOrdinal, int ownerDataOrdinal, rtl::TObject* Sender,
                         wire::Value& OwnerData);
    std::u16string textFunction(std::unique_ptr<dbx::TDBXCommand>& field, const std::string& text,
                                int valueOrdinal, int resultOrdinal, std::u16string Value);
    // `handedOver` runs once the command has the stream.
    template <typename HandedOver>
    void getPicture(rtl::TMemoryStream* filename, HandedOver handedOver);

    std::unique_ptr<dbx::TDBXCommand> FDataSetProvider1GetTableNameCommand;
    std::unique_ptr<dbx::TDBXCommand> FDSServerModuleCreateCommand;
    std::unique_ptr<dbx::TDBXCommand> FDataSetProvider1BeforeGetRecordsCommand;
    std::unique_ptr<dbx::TDBXCommand> FDataSetProvider1AfterGetRecordsCommand;
    std::unique_ptr<dbx::TDBXCommand> FEchoStringCommand;
    std::unique_ptr<dbx::TDBXCommand> FReverseStringCommand;
    std::unique_ptr<dbx::TDBXCommand> FGetPictureCommand;
    std::unique_ptr<dbx::TDBXCommand> FGetStringCommand;
};
