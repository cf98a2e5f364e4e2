// Placeholder until the Windows machine lands.
#include "platform/windows/machine.h"

#include "platform/core/exception.h"
#include "platform/windows/com.h"

namespace platform::windows {
namespace {

[[noreturn]] void NotYet() {
    throw EOSError("The Windows machine is not built yet");
}

class NoRegistry final : public RegistryStore {
  public:
    RegKey Load() const override { NotYet(); }
    void Update(const std::function<bool(RegKey&)>&) const override { NotYet(); }
    bool Writable() const override { return false; }
};

}  // namespace

WindowsMachine::WindowsMachine() = default;
WindowsMachine::~WindowsMachine() = default;

const RegistryStore& WindowsMachine::Registry() const {
    static const NoRegistry store;
    return store;
}
AnsiString WindowsMachine::ExpandFileName(const AnsiString&) const {
    NotYet();
}
bool WindowsMachine::FileExists(const AnsiString&) const {
    NotYet();
}
bool WindowsMachine::DirectoryExists(const AnsiString&) const {
    NotYet();
}
bool WindowsMachine::DirectoryWritable(const AnsiString&) const {
    NotYet();
}
bool WindowsMachine::ForceDirectories(const AnsiString&) const {
    NotYet();
}
std::optional<std::string> WindowsMachine::ReadFile(const AnsiString&) const {
    NotYet();
}
void WindowsMachine::UpdateFile(
    const AnsiString&,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>&) const {
    NotYet();
}
BOOL WindowsMachine::GetComputerNameA(char*, DWORD*) const {
    NotYet();
}
AnsiString WindowsMachine::ExecutableFileName() const {
    NotYet();
}
OleVariant WindowsMachine::CreateOleObject(const AnsiString& progId) const {
    return windows::CreateOleObject(progId);
}

}  // namespace platform::windows
