// Forms of the Windows back end: a native window of the dialog class and its
// standard controls, made from a control table that the build generates from
// the form's Designer layout (cmake/ui_to_win32_layout.py), so that the
// layout keeps one source for both builds.
#pragma once

#include <memory>
#include <span>

#include "platform/core/application.h"
#include "platform/core/controls.h"

namespace platform::windows {

enum class ControlKind { Label, Button, Edit, ComboBox, Panel };

// A font of the layout; a null face means the form's font.
struct FontLayout {
    const char* face = nullptr;
    int points = 0;
    bool bold = false;
};

// One control, in form coordinates at the design resolution. Texts are
// Windows-1252; colours are the class library's names ("" for the default).
struct ControlLayout {
    const char* name;
    ControlKind kind;
    int id;      // the control's window identifier
    int parent;  // the panel whose background it sits on, -1 for the form
    int left, top, width, height;
    const char* text;
    FontLayout font;
    const char* fontColor;
    const char* color;
    bool autoSize;    // a label's width follows its text
    bool alignRight;  // a label keeps its right edge
    bool isDefault;   // the button Enter presses
    const char* passwordChar;
    bool sunkenLine;  // a panel drawn as an etched horizontal line
    bool clickFocus;  // takes the focus from the mouse only
    int tabIndex;     // place in the tab order, -1 for none
};

struct FormLayout {
    const char* className;  // the window class
    const char* name;
    int clientWidth, clientHeight;
    const char* caption;
    FontLayout font;
    const char* borderStyle;
    const char* borderIcons;
    const char* position;
    const char* color;
    int designPixelsPerInch;
    std::span<const ControlLayout> controls;
    std::span<const int> zOrder;  // indexes into controls, top first
};

class Form;

// Builds one form's window from its table. Notifications of the controls
// run through the application's guard: no exception may cross a window
// procedure.
class Win32FormBuilder : public FormBuilder {
  public:
    Win32FormBuilder(const FormLayout& layout, ApplicationServices& application);

    std::unique_ptr<FormPeer> BuildForm() override;
    PeerPtr<LabelPeer> TakeLabel(const char* name) override;
    PeerPtr<ButtonPeer> TakeButton(const char* name) override;
    PeerPtr<EditPeer> TakeEdit(const char* name) override;
    PeerPtr<ComboBoxPeer> TakeComboBox(const char* name) override;
    PeerPtr<PanelPeer> TakePanel(const char* name) override;

  private:
    template <class P>
    PeerPtr<P> Take(const char* name, ControlKind kind) const;

    const FormLayout& layout_;
    ApplicationServices& application_;
    Form* form_ = nullptr;
};

}  // namespace platform::windows
