#include "platform/midas/remote_provider.h"

#include <exception>

#include "platform/rtl/exceptions.h"

namespace midas {

namespace {

dbx::TDBXWritableValue& param(dbx::TDBXCommand& command, int ordinal) {
    return command.GetParameters().GetParameterByOrdinal(ordinal).GetValue();
}

// Values stay in a command's parameters until they are replaced; a sent delta or a received
// packet of pictures should not stay alive that long.
class ClearedAfterCall {
  public:
    explicit ClearedAfterCall(dbx::TDBXCommand& command) : command_(command) {}
    ~ClearedAfterCall() {
        dbx::TDBXParameterList& params = command_.GetParameters();
        for (int i = 0; i < params.Count(); ++i) params.GetParameterByOrdinal(i).GetValue().Clear();
    }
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
        throw rtl::EOleException(StripProviderMessage(e.what()));
    }
}

}  // namespace

std::string StripProviderMessage(std::string message) {
    while (!message.empty()) {
        const auto last = static_cast<unsigned char>(message.back());
        if (last > ' ' && last != '.' && last != 0x7F) break;
        message.pop_back();
    }
    return message;
}

RemoteProvider::Records RemoteProvider::GetRecords(std::int32_t count, std::int32_t options,
                                                   const wire::Value& params) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand("AS_GetRecords");
        const ClearedAfterCall cleared(command);
        param(command, 0).SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, 1).SetInt32(count);
        param(command, 2).SetInt32(0);
        param(command, 3).SetInt32(options);
        param(command, 4).SetWideString(u"");
        param(command, 5).SetAsVariant(params);
        param(command, 6).SetAsVariant(wire::Value::empty());
        param(command, 7).SetNull();
        command.ExecuteUpdate();
        return Records{param(command, 7).GetAsVariant(), param(command, 2).GetInt32(),
                       param(command, 5).GetAsVariant()};
    });
}

RemoteProvider::Applied RemoteProvider::ApplyUpdates(const wire::SharedBytes& delta,
                                                     std::int32_t maxErrors) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand("AS_ApplyUpdates");
        const ClearedAfterCall cleared(command);
        param(command, 0).SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, 1).SetAsVariant(wire::Value::bytes(delta));
        param(command, 2).SetInt32(maxErrors);
        param(command, 3).SetInt32(0);
        param(command, 4).SetAsVariant(wire::Value::empty());
        param(command, 5).SetNull();
        command.ExecuteUpdate();
        return Applied{param(command, 5).GetAsVariant(), param(command, 3).GetInt32()};
    });
}

wire::Value RemoteProvider::RowRequest(const wire::SharedBytes& row, std::int32_t requestType) {
    return providerCall([&] {
        dbx::TDBXCommand& command = connection_.ProviderCommand("AS_RowRequest");
        const ClearedAfterCall cleared(command);
        param(command, 0).SetWideString(wire::utf8ToUtf16(providerName_));
        param(command, 1).SetAsVariant(wire::Value::bytes(row));
        param(command, 2).SetInt32(requestType);
        param(command, 3).SetAsVariant(wire::Value::empty());
        param(command, 4).SetNull();
        command.ExecuteUpdate();
        return param(command, 4).GetAsVariant();
    });
}

}  // namespace midas
