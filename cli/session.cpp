/*
 * Builds a server connection from stored settings, aimed at the endpoint's host and port, and
 * opens it at construction. The picture table and text server-method calls run over that
 * connection. Destruction closes the table before the connection.
 */
#include "cli/session.h"

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/driver_registry.h"
#include "remote/connection_settings.h"
#include "remote/picture_dataset.h"

namespace cli {

Session::Session(const Endpoint& endpoint) {
    dbx::RegisterDataSnapDriver();
    remote::ApplyStoredSettings(connection_, endpoint.port);
    // HostName is set after the stored settings are applied, so the endpoint's host is the one
    // used.
    connection_.Params.SetValues("HostName", endpoint.host);
    // The provider is set up from the connection and the table from the provider, so this order is
    // needed.
    remote::ApplyStoredSettings(provider_, connection_);
    remote::ApplyStoredSettings(table_, provider_);
    connection_.Open();
}

Session::~Session() {
    table_.Close();
    connection_.Close();
}

midas::TClientDataSet& Session::PictureTable() {
    table_.Open();
    return table_;
}

std::u16string Session::CallTextMethod(const std::string& method, std::u16string_view argument) {
    // Parameter 0 carries the argument and parameter 1 the result; for method "M" the text is
    // "TServerMethods1.M". The command is destroyed on return, which closes it on the server.
    std::unique_ptr<dbx::TDBXCommand> command = connection_.DBXConnection()->CreateCommand();
    command->SetCommandType(dbx::TDBXCommandTypes::DSServerMethod);
    command->SetText("TServerMethods1." + method);
    command->Prepare();
    command->GetParameters().GetParameterByOrdinal(0).GetValue().SetWideString(
        std::u16string(argument));
    command->ExecuteUpdate();
    return command->GetParameters().GetParameterByOrdinal(1).GetValue().GetWideString();
}

}  // namespace cli
