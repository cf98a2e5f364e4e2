// TForm1's window on Windows: the native window and controls of form1.ui,
// from the control table the build generates from it.
#pragma once

#include "platform/windows/form_builder.h"

namespace installer {

// The generated table of form1.ui.
const platform::windows::FormLayout& Form1Layout();

class Form1Win32Builder : public platform::windows::Win32FormBuilder {
  public:
    explicit Form1Win32Builder(platform::ApplicationServices& application);
};

}  // namespace installer
