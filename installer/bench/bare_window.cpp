// The installer's window with nothing behind it: the same form and controls
// from form1.ui, shown by a plain Qt program with no engine, no theme
// library and no discovery. The yardstick of scripts/bench's start-up figure.
#include <QApplication>

#include "platform/qt/widgets.h"
#include "ui_form1.h"

namespace {

// Built as the installer's window is: the .ui's controls, then the form's
// properties applied.
class BareForm : public platform::qt::Form, public Ui_TForm1 {
  public:
    BareForm() {
        setupUi(this);
        Loaded();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    BareForm form;
    form.show();
    return qt.exec();
}
