#pragma once
// TDBXCommand: one server method call, prepared once and executed any number of times.
//
// A command is made by TDBXConnection::CreateCommand and owned by its caller. It stays bound
// to its connection until either is gone: when the connection closes first, the command is
// closed with it (its parameter values and what they own are released) and every later use
// fails with "Operation failed.  Connection was closed".
//
// Threading: the connection's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/dbx_value.h"
#include "platform/dbx/json_marshal.h"
#include "wire/param_types.h"

namespace dbx {

class TDBXConnection;

namespace TDBXCommandTypes {
inline constexpr const char* DSServerMethod = "DataSnap.ServerMethod";
}

class TDBXParameter {
  public:
    explicit TDBXParameter(wire::ParamDescriptor descriptor)
        : descriptor_(std::move(descriptor)), value_(descriptor_.dataType) {}

    const wire::ParamDescriptor& Descriptor() const { return descriptor_; }
    const std::string& Name() const { return descriptor_.name; }
    wire::DataType DataType() const { return descriptor_.dataType; }
    wire::ParamDirection ParameterDirection() const { return descriptor_.direction; }
    TDBXWritableValue& GetValue() { return value_; }

  private:
    wire::ParamDescriptor descriptor_;
    TDBXWritableValue value_;
};

class TDBXParameterList {
  public:
    int Count() const { return static_cast<int>(params_.size()); }
    // Fails with "Invalid Ordinal:  <ordinal>" outside 0 .. Count()-1.
    TDBXParameter& GetParameterByOrdinal(int ordinal);

  private:
    friend class TDBXCommand;
    std::vector<std::unique_ptr<TDBXParameter>> params_;
};

class TDBXCommand {
  public:
    ~TDBXCommand();
    TDBXCommand(const TDBXCommand&) = delete;
    TDBXCommand& operator=(const TDBXCommand&) = delete;

    void SetCommandType(std::string type);
    const std::string& GetCommandType() const { return commandType_; }
    void SetText(std::string text);
    const std::string& GetText() const { return text_; }

    // Sends type, text and handle to the server and takes the parameter list from its answer.
    // A second call fails with "Command can only be prepared once".
    void Prepare();
    bool IsPrepared() const { return prepared_; }
    // Whether the connection has closed it (see above).
    bool IsClosed() const { return connection_ == nullptr; }

    // Empty until the command is prepared.
    TDBXParameterList& GetParameters() { return parameters_; }

    // One request and its reply. Every input and in-out parameter must hold a value or a null
    // ("Parameter not set for column number <ordinal>"). Server errors raise TDBXError with the
    // server's code and message ("unknown error" when it gives none); a silent abort on the
    // server raises rtl::EAbort.
    void ExecuteUpdate();

    // A new marshaller with the converters registered now, owned by the caller.
    std::unique_ptr<TJSONMarshal> GetJSONMarshaler() const {
        return TJSONMarshal::WithRegisteredConverters();
    }

    // Tells the server to drop its side (failures ignored) and releases the parameters.
    void Close();

  private:
    friend class TDBXConnection;
    TDBXCommand(TDBXConnection* connection, std::uint32_t clientHandle);
    void connectionClosed();
    TDBXConnection& liveConnection() const;

    TDBXConnection* connection_;
    std::uint32_t clientHandle_;
    std::uint32_t serverHandle_ = 0;
    std::string commandType_;
    std::string text_;
    bool prepared_ = false;
    TDBXParameterList parameters_;
};

}  // namespace dbx
