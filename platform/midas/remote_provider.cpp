/*
 * Wraps three provider server methods as parameterised commands on a borrowed connection. Each
 * call fetches the command by method name, fills every parameter by ordinal, executes it and reads
 * the out values back. A ClearedAfterCall guard then empties the parameters on the way out, after
 * the results have been read into the return value. providerCall wraps each body so that any
 * std::exception other than rtl::EAbort reaches the caller as rtl::EOleException carrying a
 * stripped message.
 */
#include "platform/midas/remote_provider.h"

#include <exception>

#include "platform/rtl/exceptions.h"

namespace midas {

namespace {

using GetRecordsCall = wire::TServerMethods1::AS_GetRecords;
using ApplyUpdatesCall = wire::TServerMethods1::AS_ApplyUpdates;
using RowRequestCall = wire::TServerMethods1::AS_RowRequest;

// Every setter and getter below goes through this lookup, so which slot a value lands in is fixed
// by the Call ordinal constants, not by the order of the statements.
dbx::TDBXWritableValue& param(dbx::TDBXCommand& command, int ordinal) {
    return command.GetParameters().GetParameterByOrdinal(ordinal).GetValue();
}

// Values stay in a command's parameters until they are replaced; a sent delta or a received
// packet of pictures should not stay alive that long.
class ClearedAfterCall {
  public:
    explicit ClearedAfterCall(dbx::TDBXCommand& command) : command_(command) {}
    // Runs on a normal return and on a throw alike, so the parameters are emptied even when
    // ExecuteUpdate fails, and before providerCall's catch handlers see the exception.
    ~ClearedAfterCall() {
        dbx::TDBXParameterList& params = command_.GetParameters();
        for (int i = 0; i < params.Count(); ++i) params.GetParameterByOrdinal(i).GetValue().Clear();
    }
    // Copying is deleted because a copy would clear the same command a second time.
    ClearedAfterCall(const ClearedAfterCall&) = delete;
    ClearedAfterCall& operator=(const ClearedAfterCall&) = delete;

  private:
    dbx::TDBXCommand& command_;
};

// Runs one provider call, turning its failures into what the caller is promised.
template <typename Call>
auto providerCall(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const rtl::EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // The new exception carries only the stripped text and no inner exception; a throw that is
        // not a std::exception passes through untouched.
        throw rtl::EOleException(StripProviderMessage(e.what()));
    }
}

}  // namespace

std::string StripProviderMessage(std::string message) {
    while (!message.empty()) {
        // The byte is read as unsigned char so that bytes from 0x80 up, such as the tail of a
        // UTF-8 character, count as above ' ' and stop the trimming.
        const auto last = static_cast<unsigned char>(message.back());
        // Trims spaces, control characters, DEL and full stops from the end only: "Key violation.
        // \r\n" loses '\n', '\r', ' ' and '.' to give "Key violation", and a message made only of
        // dots and blanks becomes empty.
        if (last > ' ' && last != '.' && last != 0x7F) break;
        message.pop_back();
    }
    return message;
}

RemoteProvider::Records RemoteProvider::GetRecords(std::int32_t count, std::int32_t options,
                                                   const wire::Value& params) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand(GetRecordsCall::kName);
        const ClearedAfterCall cleared(command);
        param(command, GetRecordsCall::ProviderName)
            .SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, GetRecordsCall::Count).SetInt32(count);
        // RecsOut is in/out: it goes in as 0, and the server's value is read back from the same
        // slot after execution.
        param(command, GetRecordsCall::RecsOut).SetInt32(0);
        param(command, GetRecordsCall::Options).SetInt32(options);
        param(command, GetRecordsCall::CommandText).SetWideString(u"");
        // Params is in/out: the packed list goes in, and whatever the provider left in the same
        // slot is read back into Records::params.
        param(command, GetRecordsCall::Params).SetAsVariant(params);
        param(command, GetRecordsCall::OwnerData).SetAsVariant(wire::Value::empty());
        param(command, GetRecordsCall::Result).SetNull();
        // Results are read from this same parameter list, so they must be taken before the guard
        // clears it at the end of the scope.
        command.ExecuteUpdate();
        return Records{param(command, GetRecordsCall::Result).GetAsVariant(),
                       param(command, GetRecordsCall::RecsOut).GetInt32(),
                       param(command, GetRecordsCall::Params).GetAsVariant()};
    });
}

RemoteProvider::Applied RemoteProvider::ApplyUpdates(const wire::SharedBytes& delta,
                                                     std::int32_t maxErrors) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand(ApplyUpdatesCall::kName);
        const ClearedAfterCall cleared(command);
        param(command, ApplyUpdatesCall::ProviderName)
            .SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, ApplyUpdatesCall::Delta).SetAsVariant(wire::Value::bytes(delta));
        param(command, ApplyUpdatesCall::MaxErrors).SetInt32(maxErrors);
        // ErrorCount goes in as 0; the count the server reports is read back from the same slot.
        param(command, ApplyUpdatesCall::ErrorCount).SetInt32(0);
        param(command, ApplyUpdatesCall::OwnerData).SetAsVariant(wire::Value::empty());
        param(command, ApplyUpdatesCall::Result).SetNull();
        command.ExecuteUpdate();
        return Applied{param(command, ApplyUpdatesCall::Result).GetAsVariant(),
                       param(command, ApplyUpdatesCall::ErrorCount).GetInt32()};
    });
}

wire::Value RemoteProvider::RowRequest(const wire::SharedBytes& row, std::int32_t requestType) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand(RowRequestCall::kName);
        const ClearedAfterCall cleared(command);
        param(command, RowRequestCall::ProviderName)
            .SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, RowRequestCall::Row).SetAsVariant(wire::Value::bytes(row));
        param(command, RowRequestCall::RequestType).SetInt32(requestType);
        param(command, RowRequestCall::OwnerData).SetAsVariant(wire::Value::empty());
        param(command, RowRequestCall::Result).SetNull();
        command.ExecuteUpdate();
        return param(command, RowRequestCall::Result).GetAsVariant();
    });
}

}  // namespace midas
