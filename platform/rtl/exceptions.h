#pragma once
// The exception kinds of our platform layer. Every failure the window shows is one of these:
// a message (UTF-8) and, optionally, the exception that caused it. The application's default
// handler catches them; the server never sees them (it shares only wire/ with the client).

#include <memory>
#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    Exception(std::string message, std::shared_ptr<const Exception> inner)
        : message_(std::move(message)), inner_(std::move(inner)) {}

    const std::string& Message() const { return message_; }
    const Exception* InnerException() const { return inner_.get(); }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* ClassName() const { return "Exception"; }

  private:
    std::string message_;
    std::shared_ptr<const Exception> inner_;
};

#define TOVIMAR_DECLARE_EXCEPTION(Name, Base)                    \
    class Name : public Base {                                   \
      public:                                                    \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    }

// The silent abort: ends an operation without any message.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
    const char* ClassName() const override { return "EAbort"; }
};

TOVIMAR_DECLARE_EXCEPTION(EInvalidOperation, Exception);
TOVIMAR_DECLARE_EXCEPTION(EConvertError, Exception);
TOVIMAR_DECLARE_EXCEPTION(EStreamError, Exception);
TOVIMAR_DECLARE_EXCEPTION(EFOpenError, EStreamError);
TOVIMAR_DECLARE_EXCEPTION(EFCreateError, EStreamError);
// Fewer bytes were there than a reader needed ("Stream read error").
TOVIMAR_DECLARE_EXCEPTION(EReadError, EStreamError);
TOVIMAR_DECLARE_EXCEPTION(EDatabaseError, Exception);
TOVIMAR_DECLARE_EXCEPTION(EDBClient, EDatabaseError);
TOVIMAR_DECLARE_EXCEPTION(EOleException, Exception);
TOVIMAR_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// Fills "%s", "%d" and "%0:s"-style placeholders in order with `args`.
std::string Format(const std::string& pattern, std::initializer_list<std::string> args);

}  // namespace rtl
