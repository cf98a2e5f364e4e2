// The class library's exception root. Every error of the platform and of the
// engine derives from Exception; the guarded steps of the program catch it
// and its descendants only.
#pragma once

#include <exception>
#include <utility>

#include "platform/core/text.h"

namespace platform {

class Exception : public std::exception {
  public:
    explicit Exception(AnsiString message) : message_(std::move(message)) {}
    // Windows-1252 bytes, as shown to the user.
    const AnsiString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    AnsiString message_;
};

// The silent abort: the application-level handler shows nothing for it.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(AnsiString message) : Exception(std::move(message)) {}
};

// Raised by a platform call that the operating system refused (file I/O).
class EOSError : public Exception {
  public:
    using Exception::Exception;
};

// Why a failure that is reported only as a result (false, a fixed text, a
// default kept) happened: such a call takes an optional std::exception_ptr*
// and keeps the exception it handled there. Where one exception is raised as
// another kind, std::throw_with_nested keeps the first inside the second.
inline void KeepCause(std::exception_ptr* cause) noexcept {
    if (cause != nullptr) {
        *cause = std::current_exception();
    }
}

// The messages of `cause` and of the exceptions nested in it, outermost
// first, one a line; empty text for no cause.
inline AnsiString CauseText(const std::exception_ptr& cause) {
    if (!cause) {
        return {};
    }
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        AnsiString text = e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            text += "\n" + CauseText(std::current_exception());
        }
        return text;
    } catch (...) {
        return "an exception of an unknown kind";
    }
}

}  // namespace platform
