// TForm1's window on Qt: the widgets of form1.ui, made by its uic-generated
// setupUi.
#pragma once

#include "platform/qt/form_builder.h"

namespace installer {

class Form1QtBuilder : public platform::qt::UiFormBuilder {
  public:
    Form1QtBuilder();
};

}  // namespace installer
