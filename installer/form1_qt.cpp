#include "installer/form1_qt.h"

#include "ui_form1.h"

namespace installer {

Form1QtBuilder::Form1QtBuilder()
    : UiFormBuilder([](platform::qt::Form& form) {
          Ui_TForm1 ui;
          ui.setupUi(&form);
      }) {}

}  // namespace installer
