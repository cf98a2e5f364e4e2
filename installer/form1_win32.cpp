#include "installer/form1_win32.h"

#include "form1_win32_layout.h"

namespace installer {

const platform::windows::FormLayout& Form1Layout() {
    return kForm1Layout;
}

Form1Win32Builder::Form1Win32Builder(platform::ApplicationServices& application)
    : Win32FormBuilder(kForm1Layout, application) {}

}  // namespace installer
