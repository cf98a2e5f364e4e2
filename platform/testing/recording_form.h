// Forms for tests with no window at all: every control a layout names is
// made in memory, and the user's actions on them are played by the test.
#pragma once

#include <memory>

#include "platform/core/controls.h"

namespace platform::testing {

class RecordingFormBuilder : public FormBuilder {
  public:
    std::unique_ptr<FormPeer> BuildForm() override;
    PeerPtr<LabelPeer> TakeLabel(const char* name) override;
    PeerPtr<ButtonPeer> TakeButton(const char* name) override;
    PeerPtr<EditPeer> TakeEdit(const char* name) override;
    PeerPtr<ComboBoxPeer> TakeComboBox(const char* name) override;
    PeerPtr<PanelPeer> TakePanel(const char* name) override;
};

// True once the form has been asked to close.
bool Closed(const TForm& form);
// The number of times the program gave the control the focus.
int FocusRequests(const TControl& control);

// The user's actions, raising the notifications a person's would. Each
// raises an Exception on a control of another back end.
void Click(TButton& button);
void Choose(TComboBox& box, int index);
void Type(TComboBox& box, const AnsiString& text);

}  // namespace platform::testing
