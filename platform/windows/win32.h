// What the Windows back end's files share over Win32 itself. Include it after
// the platform's headers: <windows.h> defines TRUE and the error codes as
// macros.
#pragma once

#include <windows.h>

#include <string>

namespace platform::windows {

// A kernel handle closed when it goes out of scope.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (Valid()) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Get() const { return h_; }
    // The handle, no longer closed by this object.
    HANDLE Release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

  private:
    HANDLE h_;
};

// Windows' own text for a system error code, without its final period.
std::string SystemMessage(::DWORD code);

}  // namespace platform::windows
