#include "platform/core/controls.h"

#include "platform/core/exception.h"

namespace platform {

using namespace literals;

TControl::TControl(PeerPtr<ControlPeer> peer) : peer_(std::move(peer)) {
    if (!peer_) {
        throw Exception("Contrôle sans fenêtre"_ansi);
    }
}

TLabel::TLabel() : TLabel(MakePeer<MemoryLabelPeer>()) {}
TLabel::TLabel(PeerPtr<LabelPeer> peer)
    : TControl(std::move(peer)), peer_(static_cast<LabelPeer&>(Peer())) {}

TButton::TButton() : TButton(MakePeer<MemoryButtonPeer>()) {}
TButton::TButton(PeerPtr<ButtonPeer> peer)
    : TControl(std::move(peer)), peer_(static_cast<ButtonPeer&>(Peer())) {
    peer_.notify = [this] {
        if (OnClick) {
            OnClick(this);
        }
    };
}

TEdit::TEdit() : TEdit(MakePeer<MemoryEditPeer>()) {}
TEdit::TEdit(PeerPtr<EditPeer> peer)
    : TControl(std::move(peer)), peer_(static_cast<EditPeer&>(Peer())) {}

TComboBox::TComboBox() : TComboBox(MakePeer<MemoryComboBoxPeer>()) {}
TComboBox::TComboBox(PeerPtr<ComboBoxPeer> peer)
    : TControl(std::move(peer)), peer_(static_cast<ComboBoxPeer&>(Peer())) {
    peer_.notify = [this] {
        if (OnChange) {
            OnChange(this);
        }
    };
}

TPanel::TPanel() : TControl(MakePeer<MemoryPanelPeer>()) {}
TPanel::TPanel(PeerPtr<PanelPeer> peer) : TControl(std::move(peer)) {}

TForm::TForm() : TComponent(nullptr), peer_(std::make_unique<MemoryFormPeer>()) {}

TForm::TForm(FormBuilder& builder)
    : TComponent(nullptr), builder_(&builder), peer_(builder.BuildForm()) {
    if (!peer_) {
        throw Exception("Fiche sans fenêtre"_ansi);
    }
}

TForm::~TForm() {
    // The controls go before the window that may hold them, last taken first.
    while (!controls_.empty()) {
        controls_.pop_back();
    }
}

void TForm::SetCursor(TCursor cursor) {
    cursor_ = cursor;
    peer_->SetCursor(cursor);
}

void TForm::SetMainForm(bool main) {
    mainForm_ = main;
    peer_->SetMainForm(main);
}

TControl* TForm::FindControl(std::string_view name) const {
    for (const auto& control : controls_) {
        if (control->Name() == name) {
            return control.get();
        }
    }
    return nullptr;
}

template <class Control, class P>
Control* TForm::Adopt(const char* name, PeerPtr<P> peer) {
    auto control = std::make_unique<Control>(std::move(peer));
    control->SetName(name);
    Control* raw = control.get();
    controls_.push_back(std::move(control));
    return raw;
}

namespace {

FormBuilder& BuilderOf(FormBuilder* builder, const char* name) {
    if (builder == nullptr) {
        throw Exception(AnsiString("Le composant ") + name + " est introuvable");
    }
    return *builder;
}

}  // namespace

TLabel* TForm::TakeLabel(const char* name) {
    return Adopt<TLabel>(name, BuilderOf(builder_, name).TakeLabel(name));
}

TButton* TForm::TakeButton(const char* name) {
    return Adopt<TButton>(name, BuilderOf(builder_, name).TakeButton(name));
}

TEdit* TForm::TakeEdit(const char* name) {
    return Adopt<TEdit>(name, BuilderOf(builder_, name).TakeEdit(name));
}

TComboBox* TForm::TakeComboBox(const char* name) {
    return Adopt<TComboBox>(name, BuilderOf(builder_, name).TakeComboBox(name));
}

TPanel* TForm::TakePanel(const char* name) {
    return Adopt<TPanel>(name, BuilderOf(builder_, name).TakePanel(name));
}

void MemoryButtonPeer::Click() {
    if (Enabled() && notify) {
        notify();
    }
}

AnsiString MemoryComboBoxPeer::Item(int index) const {
    if (index < 0 || index >= ItemCount()) {
        return {};
    }
    return items_[static_cast<std::size_t>(index)];
}

void MemoryComboBoxPeer::SetItem(int index, const AnsiString& text) {
    if (index >= 0 && index < ItemCount()) {
        items_[static_cast<std::size_t>(index)] = text;
    }
}

void MemoryComboBoxPeer::ClearItems() {
    items_.clear();
    itemIndex_ = -1;
}

void MemoryComboBoxPeer::Choose(int index) {
    if (index < 0 || index >= ItemCount()) {
        return;
    }
    itemIndex_ = index;
    text_ = items_[static_cast<std::size_t>(index)];
    if (notify) {
        notify();
    }
}

void MemoryComboBoxPeer::Type(const AnsiString& text) {
    itemIndex_ = -1;
    text_ = text;
    if (notify) {
        notify();
    }
}

}  // namespace platform
