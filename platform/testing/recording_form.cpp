#include "platform/testing/recording_form.h"

#include "platform/core/exception.h"

namespace platform::testing {

using namespace literals;

std::unique_ptr<FormPeer> RecordingFormBuilder::BuildForm() {
    return std::make_unique<MemoryFormPeer>();
}

PeerPtr<LabelPeer> RecordingFormBuilder::TakeLabel(const char*) {
    return MakePeer<MemoryLabelPeer>();
}

PeerPtr<ButtonPeer> RecordingFormBuilder::TakeButton(const char*) {
    return MakePeer<MemoryButtonPeer>();
}

PeerPtr<EditPeer> RecordingFormBuilder::TakeEdit(const char*) {
    return MakePeer<MemoryEditPeer>();
}

PeerPtr<ComboBoxPeer> RecordingFormBuilder::TakeComboBox(const char*) {
    return MakePeer<MemoryComboBoxPeer>();
}

PeerPtr<PanelPeer> RecordingFormBuilder::TakePanel(const char*) {
    return MakePeer<MemoryPanelPeer>();
}

namespace {

template <class Peer, class Object>
Peer& InMemory(const Object& object) {
    auto* peer = dynamic_cast<Peer*>(&object.Peer());
    if (peer == nullptr) {
        throw Exception("Le contrôle n'est pas en mémoire"_ansi);
    }
    return *peer;
}

}  // namespace

bool Closed(const TForm& form) {
    return InMemory<MemoryFormPeer>(form).Closed();
}

int FocusRequests(const TControl& control) {
    if (auto* edit = dynamic_cast<MemoryEditPeer*>(&control.Peer())) {
        return edit->FocusRequests();
    }
    if (auto* box = dynamic_cast<MemoryComboBoxPeer*>(&control.Peer())) {
        return box->FocusRequests();
    }
    if (auto* button = dynamic_cast<MemoryButtonPeer*>(&control.Peer())) {
        return button->FocusRequests();
    }
    throw Exception("Le contrôle n'est pas en mémoire"_ansi);
}

void Click(TButton& button) {
    InMemory<MemoryButtonPeer>(button).Click();
}

void Choose(TComboBox& box, int index) {
    InMemory<MemoryComboBoxPeer>(box).Choose(index);
}

void Type(TComboBox& box, const AnsiString& text) {
    InMemory<MemoryComboBoxPeer>(box).Type(text);
}

}  // namespace platform::testing
