#include "platform/qt/form_builder.h"

#include "platform/core/exception.h"

namespace platform::qt {

UiFormBuilder::UiFormBuilder(SetupUi setupUi) : setupUi_(std::move(setupUi)) {}

std::unique_ptr<FormPeer> UiFormBuilder::BuildForm() {
    auto form = std::make_unique<Form>();
    setupUi_(*form);
    form->Loaded();
    form_ = form.get();
    return form;
}

template <class W>
PeerPtr<W> UiFormBuilder::Take(const char* name) const {
    W* widget = form_ == nullptr ? nullptr : form_->findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        throw Exception(AnsiString("Le composant ") + name + " est introuvable dans la fiche");
    }
    return PeerPtr<W>(widget);
}

PeerPtr<LabelPeer> UiFormBuilder::TakeLabel(const char* name) {
    return Take<Label>(name);
}

PeerPtr<ButtonPeer> UiFormBuilder::TakeButton(const char* name) {
    return Take<Button>(name);
}

PeerPtr<EditPeer> UiFormBuilder::TakeEdit(const char* name) {
    return Take<Edit>(name);
}

PeerPtr<ComboBoxPeer> UiFormBuilder::TakeComboBox(const char* name) {
    return Take<ComboBox>(name);
}

PeerPtr<PanelPeer> UiFormBuilder::TakePanel(const char* name) {
    return Take<Panel>(name);
}

}  // namespace platform::qt
