#pragma once
// Failures of the DBX layer: errors a server reports, protocol misuse, and socket errors with
// the Windows socket numbers and texts the window shows.

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/rtl/exceptions.h"

namespace dbx {

// Error codes of TDBXError raised by the client itself (server errors carry the server's code).
enum TDBXErrorCodes : std::int32_t {
    NoError = 0,
    InvalidOperation = 1,
    ConnectionFailed = 2,
    InvalidParameter = 3,
    TimedOut = 4,
    ProtocolViolation = 5,
};

class TDBXError : public rtl::Exception {
  public:
    TDBXError(std::int32_t errorCode, std::string message)
        : rtl::Exception(std::move(message)), errorCode_(errorCode) {}
    std::int32_t ErrorCode() const { return errorCode_; }
    const char* ClassName() const override { return "TDBXError"; }

  private:
    std::int32_t errorCode_;
};

// "Socket Error # <number>" CR LF "<text>".
class ESocketError : public rtl::Exception {
  public:
    ESocketError(int number, const std::string& text);
    int LastError() const { return number_; }
    const char* ClassName() const override { return "ESocketError"; }

  private:
    int number_;
};

// The Windows socket error number and text for a failure of our socket layer: errno values
// and resolver failures map to their Windows counterparts; anything unmapped keeps its own
// number and the system's text.
ESocketError socketErrorFor(const std::error_code& ec);

}  // namespace dbx
