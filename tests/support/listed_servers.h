// Management objects made in the test's own process, for a machine held in
// memory: ListAvailableSQLServers gives a collection of the names given, or,
// with no names at all, fails as a broken installation of them does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/automation.h"

namespace testsupport {

class ListedServers final : public platform::DispatchObject {
  public:
    explicit ListedServers(std::vector<platform::AnsiString> names)
        : DispatchObject("Listed servers", {"ListAvailableSQLServers"}), names_(std::move(names)) {}

    // A factory for RecordingMachine::RegisterObject.
    static platform::OleVariant Make(std::vector<platform::AnsiString> names) {
        return platform::OleVariant::Attach(new ListedServers(std::move(names)));
    }

  protected:
    platform::HRESULT Call(platform::DISPID member, platform::WORD,
                           const std::vector<const platform::VARIANT*>&,
                           platform::VARIANT* result) override {
        if (member != 1) {
            return platform::DISP_E_MEMBERNOTFOUND;
        }
        result->vt = platform::VT_DISPATCH;
        result->pdispVal = new Collection(names_);
        return platform::S_OK;
    }

  private:
    class Collection final : public platform::DispatchObject {
      public:
        explicit Collection(const std::vector<platform::AnsiString>& names)
            : DispatchObject("Listed servers", {"Count", "Item"}), names_(names) {}

      protected:
        platform::HRESULT Call(platform::DISPID member, platform::WORD,
                               const std::vector<const platform::VARIANT*>& args,
                               platform::VARIANT* result) override {
            if (member == 1) {
                result->vt = platform::VT_I4;
                result->lVal = static_cast<std::int32_t>(names_.size());
                return platform::S_OK;
            }
            if (args.size() != 1 || args[0]->vt != platform::VT_I4) {
                return platform::DISP_E_TYPEMISMATCH;
            }
            const std::int32_t i = args[0]->lVal;
            if (i < 1 || i > static_cast<std::int32_t>(names_.size())) {
                throw platform::EComponentError("index " + std::to_string(i) + " refused");
            }
            result->vt = platform::VT_BSTR;
            result->bstrVal = platform::SysAllocString(names_[static_cast<std::size_t>(i - 1)]);
            return platform::S_OK;
        }

      private:
        std::vector<platform::AnsiString> names_;
    };

    std::vector<platform::AnsiString> names_;
};

}  // namespace testsupport
