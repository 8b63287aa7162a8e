/*
 * Implements the helpers of the proxy base. Construction checks the connection and keeps a weak
 * reference to its lifetime, CommandFor returns a method's cached prepared command or makes it,
 * and SetObjectParameter marshals an object argument into a parameter's JSON text. A proxy method
 * calls CommandFor first, then sets its values by ordinal.
 */
#include "platform/dbx/ds_admin_client.h"

#include "platform/dbx/dbx_errors.h"
#include "platform/rtl/exceptions.h"
#include "wire/server_class.h"

namespace dbx {

namespace {

TDBXConnection* checked(TDBXConnection* connection) {
    if (connection == nullptr) throw rtl::EInvalidOperation(kConnectionNilMessage);
    return connection;
}

// Clears FMarshal however the conversion ends.
class MarshalScope {
  public:
    explicit MarshalScope(std::unique_ptr<TJSONMarshal>& field) : field_(field) {}
    ~MarshalScope() { field_.reset(); }
    MarshalScope(const MarshalScope&) = delete;
    MarshalScope& operator=(const MarshalScope&) = delete;

  private:
    std::unique_ptr<TJSONMarshal>& field_;
};

}  // namespace

TDSAdminClient::TDSAdminClient(TDBXConnection* ADBXConnection)
    : TDSAdminClient(ADBXConnection, true) {}

// FDBXConnection is declared before connectionLifetime_, so checked throws on a null connection
// before ADBXConnection->Lifetime() would dereference it.
TDSAdminClient::TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner)
    : FDBXConnection(checked(ADBXConnection)),
      FInstanceOwner(AInstanceOwner),
      connectionLifetime_(ADBXConnection->Lifetime()) {}

TDSAdminClient::~TDSAdminClient() = default;

TDBXCommand& TDSAdminClient::CommandFor(std::unique_ptr<TDBXCommand>& field,
                                        const std::string& text) {
    // A cached command's own closed state decides; without one, an expired lifetime shows that the
    // connection has gone, so FDBXConnection is never dereferenced after it is freed.
    if (field ? field->IsClosed() : connectionLifetime_.expired()) {
        throw TDBXError(InvalidOperation, kConnectionClosedMessage);
    }
    if (field) return *field;
    field = FDBXConnection->CreateCommand();
    field->SetCommandType(wire::kServerMethodCommandType);
    field->SetText(text);
    field->Prepare();
    return *field;
}

TDBXWritableValue& TDSAdminClient::ValueOf(TDBXCommand& command, int ordinal) {
    return command.GetParameters().GetParameterByOrdinal(ordinal).GetValue();
}

void TDSAdminClient::SetObjectParameter(TDBXCommand& command, int ordinal,
                                        Argument<rtl::TObject>& object) {
    TDBXWritableValue& value = ValueOf(command, ordinal);
    if (object.get() == nullptr) {
        value.SetNull();
        return;
    }
    // The scope exists before FMarshal is assigned, so a throw from Marshal or SetJSONValue still
    // resets FMarshal.
    const MarshalScope scope(FMarshal);
    FMarshal = command.GetJSONMarshaler();
    value.SetJSONValue(FMarshal->Marshal(*object.get()).dump());
    // take() clears the Argument's owner flag before the delete, so its destructor does not free
    // the object again; if marshalling threw, the Argument frees it instead.
    if (FInstanceOwner) delete object.take();
}

}  // namespace dbx
