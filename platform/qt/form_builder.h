// Forms of the Qt back end built from a Designer layout: the uic-generated
// setupUi makes the window and its widgets, then the controls are handed
// out by their names in the layout.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/controls.h"
#include "platform/qt/widgets.h"

namespace platform::qt {

class UiFormBuilder : public FormBuilder {
  public:
    using SetupUi = std::function<void(Form& form)>;
    explicit UiFormBuilder(SetupUi setupUi);

    std::unique_ptr<FormPeer> BuildForm() override;
    PeerPtr<LabelPeer> TakeLabel(const char* name) override;
    PeerPtr<ButtonPeer> TakeButton(const char* name) override;
    PeerPtr<EditPeer> TakeEdit(const char* name) override;
    PeerPtr<ComboBoxPeer> TakeComboBox(const char* name) override;
    PeerPtr<PanelPeer> TakePanel(const char* name) override;

  private:
    template <class W>
    PeerPtr<W> Take(const char* name) const;

    SetupUi setupUi_;
    Form* form_ = nullptr;
};

}  // namespace platform::qt
