/*
 * Implements the proxy's methods. Each one gets its cached command through CommandFor, using the
 * method's command text, fills the parameters by ordinal, runs ExecuteUpdate, and reads back any
 * value the server returns. Methods with the same shape share a helper: both record events go
 * through getRecordsEvent, both text functions through textFunction, and both GetPicture overloads
 * through getPicture. FInstanceOwner decides whether the objects and streams passed in go to the
 * command or stay the caller's.
 */
#include "ClientMethods1.h"

#include "platform/dbx/dataset_reader.h"
#include "wire/server_class.h"

namespace methods = wire::TServerMethods1;

TServerMethods1Client::TServerMethods1Client(dbx::TDBXConnection* ADBXConnection)
    : dbx::TDSAdminClient(ADBXConnection) {}

TServerMethods1Client::TServerMethods1Client(dbx::TDBXConnection* ADBXConnection,
                                             bool AInstanceOwner)
    : dbx::TDSAdminClient(ADBXConnection, AInstanceOwner) {}

TServerMethods1Client::~TServerMethods1Client() {
    // In field order, not the reverse order in which members would go by themselves.
    FDataSetProvider1GetTableNameCommand.reset();
    FDSServerModuleCreateCommand.reset();
    FDataSetProvider1BeforeGetRecordsCommand.reset();
    FDataSetProvider1AfterGetRecordsCommand.reset();
    FEchoStringCommand.reset();
    FReverseStringCommand.reset();
    FGetPictureCommand.reset();
    FGetStringCommand.reset();
}

void TServerMethods1Client::DataSetProvider1GetTableName(rtl::TObject* Sender,
                                                         midas::TClientDataSet* DataSet,
                                                         std::u16string& TableName) {
    using Method = methods::DataSetProvider1GetTableName;
    Argument<rtl::TObject> sender(Sender, FInstanceOwner);
    Argument<midas::TClientDataSet> dataSet(DataSet, FInstanceOwner);
    dbx::TDBXCommand& command =
        CommandFor(FDataSetProvider1GetTableNameCommand, methods::commandText<Method>());
    SetObjectParameter(command, Method::Sender, sender);
    dbx::TDBXWritableValue& table = ValueOf(command, Method::DataSet);
    if (dataSet.get() == nullptr) {
        table.SetNull();
    } else {
        // The reader is made before `dataSet` gives up the dataset, so if making it throws, the
        // Argument still holds the dataset and releases it as the call ends.
        auto reader = std::make_unique<dbx::TDBXDataSetReader>(dataSet.get(), FInstanceOwner);
        dataSet.take();
        // The reader goes to the parameter value, which is told it owns the reader.
        table.SetDBXReader(reader.release(), true);
    }
    // TableName goes both ways: the caller's value is sent, and after the call it is replaced by
    // the server's.
    ValueOf(command, Method::TableName).SetWideString(TableName);
    command.ExecuteUpdate();
    TableName = ValueOf(command, Method::TableName).GetWideString();
}

void TServerMethods1Client::DSServerModuleCreate(rtl::TObject* Sender) {
    using Method = methods::DSServerModuleCreate;
    Argument<rtl::TObject> sender(Sender, FInstanceOwner);
    dbx::TDBXCommand& command =
        CommandFor(FDSServerModuleCreateCommand, methods::commandText<Method>());
    SetObjectParameter(command, Method::Sender, sender);
    command.ExecuteUpdate();
}

void TServerMethods1Client::DataSetProvider1BeforeGetRecords(rtl::TObject* Sender,
                                                             wire::Value& OwnerData) {
    using Method = methods::DataSetProvider1BeforeGetRecords;
    getRecordsEvent(FDataSetProvider1BeforeGetRecordsCommand, methods::commandText<Method>(),
                    Method::Sender, Method::OwnerData, Sender, OwnerData);
}

void TServerMethods1Client::DataSetProvider1AfterGetRecords(rtl::TObject* Sender,
                                                            wire::Value& OwnerData) {
    using Method = methods::DataSetProvider1AfterGetRecords;
    getRecordsEvent(FDataSetProvider1AfterGetRecordsCommand, methods::commandText<Method>(),
                    Method::Sender, Method::OwnerData, Sender, OwnerData);
}

void TServerMethods1Client::getRecordsEvent(std::unique_ptr<dbx::TDBXCommand>& field,
                                            const std::string& text, int senderOrdinal,
                                            int ownerDataOrdinal, rtl::TObject* Sender,
                                            wire::Value& OwnerData) {
    Argument<rtl::TObject> sender(Sender, FInstanceOwner);
    dbx::TDBXCommand& command = CommandFor(field, text);
    SetObjectParameter(command, senderOrdinal, sender);
    // OwnerData goes both ways too: the variant is sent, then overwritten with the one the server
    // returns.
    ValueOf(command, ownerDataOrdinal).SetAsVariant(OwnerData);
    command.ExecuteUpdate();
    OwnerData = ValueOf(command, ownerDataOrdinal).GetAsVariant();
}

std::u16string TServerMethods1Client::EchoString(std::u16string Value) {
    using Method = methods::EchoString;
    return textFunction(FEchoStringCommand, methods::commandText<Method>(), Method::Value,
                        Method::Result, std::move(Value));
}

std::u16string TServerMethods1Client::ReverseString(std::u16string Value) {
    using Method = methods::ReverseString;
    return textFunction(FReverseStringCommand, methods::commandText<Method>(), Method::Value,
                        Method::Result, std::move(Value));
}

std::u16string TServerMethods1Client::textFunction(std::unique_ptr<dbx::TDBXCommand>& field,
                                                   const std::string& text, int valueOrdinal,
                                                   int resultOrdinal, std::u16string Value) {
    dbx::TDBXCommand& command = CommandFor(field, text);
    // The text is moved into the parameter, so a large text is not copied once more here.
    ValueOf(command, valueOrdinal).SetWideString(std::move(Value));
    command.ExecuteUpdate();
    return ValueOf(command, resultOrdinal).GetWideString();
}

void TServerMethods1Client::GetPicture(rtl::TMemoryStream* filename) {
    // The raw-pointer overload needs no notice of the hand-over, so its callback does nothing.
    getPicture(filename, [] {});
}

void TServerMethods1Client::GetPicture(std::unique_ptr<rtl::TMemoryStream>& filename) {
    getPicture(filename.get(), [&] {
        // The pointer is let go only when the command owns the stream; without the flag the caller
        // keeps it, and the unique_ptr still releases it.
        if (FInstanceOwner) static_cast<void>(filename.release());
    });
}

template <typename HandedOver>
void TServerMethods1Client::getPicture(rtl::TMemoryStream* filename, HandedOver handedOver) {
    using Method = methods::GetPicture;
    dbx::TDBXCommand& command = CommandFor(FGetPictureCommand, methods::commandText<Method>());
    // SetStream comes before ExecuteUpdate, and the callback runs between the two. If executing
    // throws, the caller's pointer is already empty, so the stream is not released twice.
    ValueOf(command, Method::filename).SetStream(filename, FInstanceOwner);
    handedOver();
    command.ExecuteUpdate();
}

void TServerMethods1Client::GetString(std::u16string s) {
    using Method = methods::GetString;
    dbx::TDBXCommand& command = CommandFor(FGetStringCommand, methods::commandText<Method>());
    ValueOf(command, Method::s).SetWideString(std::move(s));
    command.ExecuteUpdate();
}
