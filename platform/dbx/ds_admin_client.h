#pragma once
// TDSAdminClient: the base of server method proxies. A proxy borrows a DBX connection, keeps
// one command per method, made and prepared at the method's first call, and holds the
// instance-owner flag that says whether it takes over what its methods are given.
//
// The call pattern of a proxy method, on this base's helpers:
//   1. CommandFor: the method's command, made, typed, named and prepared when its field is
//      empty. The command is stored before it is typed, named and prepared, so a failure in
//      those steps leaves it in its field, unprepared; later calls then fail when they
//      address parameter 0 ("Invalid Ordinal:  0"). Once the connection has closed, it fails
//      with "Operation failed.  Connection was closed" whether the field is empty or not.
//   2. inputs and in-out values by ordinal, ascending (SetObjectParameter for objects);
//   3. ExecuteUpdate;
//   4. in-out and return values read back.
// Nothing is caught: every failure reaches the caller unchanged.
//
// Ownership: the connection is borrowed, never opened, closed or released. A proxy is meant
// to be released before its connection closes; one that is not fails every later call with
// "Operation failed.  Connection was closed" instead of touching what has gone. Releasing a
// proxy releases its commands, which tell the server to close its side (a failed notice is
// ignored) and release the parameter values they own with whatever those own.
//
// Threading: the thread that calls it.

#include <memory>
#include <string>

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/dbx_connection.h"
#include "platform/dbx/json_marshal.h"
#include "platform/rtl/classes.h"

namespace dbx {

inline constexpr const char* kConnectionNilMessage =
    "Connection cannot be nil.  Make sure the connection has been opened.";

class TDSAdminClient {
  public:
    // Contacts no server. Fails with rtl::EInvalidOperation (kConnectionNilMessage) when
    // `ADBXConnection` is null. The one-argument form owns its instances.
    explicit TDSAdminClient(TDBXConnection* ADBXConnection);
    TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner);
    virtual ~TDSAdminClient();
    TDSAdminClient(const TDSAdminClient&) = delete;
    TDSAdminClient& operator=(const TDSAdminClient&) = delete;

  protected:
    // An argument a proxy may take over: with the owner flag set, it is destroyed when the
    // call leaves without having handed it on (take), so that it is released exactly once
    // however the call ends. Without the flag it stays the caller's throughout.
    template <typename T>
    class Argument {
      public:
        Argument(T* object, bool owned) : object_(object), owned_(owned && object != nullptr) {}
        ~Argument() {
            if (owned_) delete object_;
        }
        Argument(const Argument&) = delete;
        Argument& operator=(const Argument&) = delete;

        T* get() const { return object_; }
        // Hands the object on: from now on whoever takes it releases it, if anyone does.
        T* take() {
            owned_ = false;
            return object_;
        }

      private:
        T* object_;
        bool owned_;
    };

    // Step 1 of the call pattern: the command in `field`, with `text` as its command text.
    TDBXCommand& CommandFor(std::unique_ptr<TDBXCommand>& field, const std::string& text);

    // The value of parameter `ordinal` of a prepared command; "Invalid Ordinal:  <ordinal>"
    // when there is no such parameter.
    static TDBXWritableValue& ValueOf(TDBXCommand& command, int ordinal);

    // Sets parameter `ordinal` to `object`: Null for none; otherwise the object marshalled
    // by a new marshaller taken from `command` and held in FMarshal only while it converts,
    // and, with the owner flag, the object released right after.
    void SetObjectParameter(TDBXCommand& command, int ordinal, Argument<rtl::TObject>& object);

    TDBXConnection* FDBXConnection;
    bool FInstanceOwner;
    std::unique_ptr<TJSONMarshal> FMarshal;

  private:
    std::weak_ptr<const void> connectionLifetime_;
};

}  // namespace dbx
