// Echo of the test components' probe objects: the arguments joined as
// "vt:text" with ","; an object argument gives the text of its default
// member, any other type no text.
#pragma once

#include <string>
#include <vector>

#include "platform/core/automation.h"

namespace testsupport {

inline std::string DefaultText(platform::IDispatch* object) {
    platform::DISPPARAMS none;
    platform::VARIANT result;
    platform::VariantInit(&result);
    platform::EXCEPINFO excep;
    object->Invoke(platform::DISPID_VALUE, platform::IID_NULL, 0, platform::DISPATCH_PROPERTYGET,
                   &none, &result, &excep, nullptr);
    std::string text = result.vt == platform::VT_BSTR
                           ? std::string(result.bstrVal, platform::SysStringLen(result.bstrVal))
                           : "?";
    platform::VariantClear(&result);
    return text;
}

inline std::string EchoText(const std::vector<const platform::VARIANT*>& args) {
    std::string joined;
    for (const platform::VARIANT* a : args) {
        if (!joined.empty()) {
            joined += ",";
        }
        joined += std::to_string(a->vt) + ":";
        if (a->vt == platform::VT_BSTR) {
            joined += std::string(a->bstrVal, platform::SysStringLen(a->bstrVal));
        } else if (a->vt == platform::VT_I4) {
            joined += std::to_string(a->lVal);
        } else if (a->vt == platform::VT_I2) {
            joined += std::to_string(a->iVal);
        } else if (a->vt == platform::VT_BOOL) {
            joined += std::to_string(a->boolVal);
        } else if (a->vt == platform::VT_DISPATCH) {
            joined += DefaultText(a->pdispVal);
        }
    }
    return joined;
}

}  // namespace testsupport
