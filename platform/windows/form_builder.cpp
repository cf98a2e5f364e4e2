#include "platform/windows/form_builder.h"

#include "platform/core/exception.h"
#include "platform/windows/controls.h"

namespace platform::windows {

Win32FormBuilder::Win32FormBuilder(const FormLayout& layout, ApplicationServices& application)
    : layout_(layout), application_(application) {}

std::unique_ptr<FormPeer> Win32FormBuilder::BuildForm() {
    auto form = std::make_unique<Form>(layout_, application_);
    form_ = form.get();
    return form;
}

template <class P>
PeerPtr<P> Win32FormBuilder::Take(const char* name, ControlKind kind) const {
    ControlWindow* control = form_ == nullptr ? nullptr : form_->Control(name);
    auto* peer =
        control != nullptr && control->Layout().kind == kind ? dynamic_cast<P*>(control) : nullptr;
    if (peer == nullptr) {
        throw Exception(AnsiString("Le composant ") + name + " est introuvable dans la fiche");
    }
    // The form keeps its controls; the peer's Dispose only silences it.
    return PeerPtr<P>(peer);
}

PeerPtr<LabelPeer> Win32FormBuilder::TakeLabel(const char* name) {
    return Take<LabelPeer>(name, ControlKind::Label);
}

PeerPtr<ButtonPeer> Win32FormBuilder::TakeButton(const char* name) {
    return Take<ButtonPeer>(name, ControlKind::Button);
}

PeerPtr<EditPeer> Win32FormBuilder::TakeEdit(const char* name) {
    return Take<EditPeer>(name, ControlKind::Edit);
}

PeerPtr<ComboBoxPeer> Win32FormBuilder::TakeComboBox(const char* name) {
    return Take<ComboBoxPeer>(name, ControlKind::ComboBox);
}

PeerPtr<PanelPeer> Win32FormBuilder::TakePanel(const char* name) {
    return Take<PanelPeer>(name, ControlKind::Panel);
}

}  // namespace platform::windows
