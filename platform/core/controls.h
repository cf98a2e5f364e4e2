// The class library's form and standard controls as the program's logic sees
// them, with no window toolkit behind the names. Each control hands its work
// to a peer of the back end (Qt widgets, Win32 windows, or the in-memory
// peers of a control placed on no window); the peer raises the user's
// notifications (a button's click, a combo box's change) through `notify`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/application.h"
#include "platform/core/component.h"
#include "platform/core/text.h"

namespace platform {

class ControlPeer {
  public:
    virtual ~ControlPeer() = default;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetFocus() = 0;

    // Called by the control that owns the peer, in place of delete: a back
    // end whose window owns its controls' windows keeps them to the end.
    virtual void Dispose() { delete this; }

    // Raised by the peer on the user's action only, never on the program's.
    std::function<void()> notify;
};

struct PeerDisposer {
    void operator()(ControlPeer* peer) const { peer->Dispose(); }
};
template <class Peer>
using PeerPtr = std::unique_ptr<Peer, PeerDisposer>;

template <class Peer, class... Args>
PeerPtr<Peer> MakePeer(Args&&... args) {
    return PeerPtr<Peer>(new Peer(std::forward<Args>(args)...));
}

class LabelPeer : public ControlPeer {
  public:
    virtual AnsiString Caption() const = 0;
    virtual void SetCaption(const AnsiString& caption) = 0;
    virtual void AdjustBounds() = 0;
};

class ButtonPeer : public ControlPeer {
  public:
    virtual AnsiString Caption() const = 0;
};

class EditPeer : public ControlPeer {
  public:
    virtual AnsiString Text() const = 0;
    virtual void SetText(const AnsiString& text) = 0;
};

class ComboBoxPeer : public ControlPeer {
  public:
    virtual int ItemCount() const = 0;
    virtual AnsiString Item(int index) const = 0;
    virtual void AddItem(const AnsiString& text) = 0;
    virtual void SetItem(int index, const AnsiString& text) = 0;
    virtual void ClearItems() = 0;
    virtual int ItemIndex() const = 0;
    virtual AnsiString Text() const = 0;
    virtual void SetText(const AnsiString& text) = 0;
};

class PanelPeer : public ControlPeer {};

class FormPeer {
  public:
    virtual ~FormPeer() = default;
    virtual void SetCursor(TCursor cursor) = 0;
    // Closing the main form ends the application's message loop.
    virtual void Close() = 0;
    virtual void SetMainForm(bool main) = 0;
};

class TControl : public TObject {
  public:
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    bool Visible() const { return peer_->Visible(); }
    void SetVisible(bool visible) { peer_->SetVisible(visible); }
    bool Enabled() const { return peer_->Enabled(); }
    void SetEnabled(bool enabled) { peer_->SetEnabled(enabled); }
    void SetFocus() { peer_->SetFocus(); }

    ControlPeer& Peer() const { return *peer_; }

  protected:
    explicit TControl(PeerPtr<ControlPeer> peer);

  private:
    PeerPtr<ControlPeer> peer_;
    std::string name_;
};

class TLabel : public TControl {
  public:
    // A label on no window: its properties kept in memory.
    TLabel();
    explicit TLabel(PeerPtr<LabelPeer> peer);

    AnsiString Caption() const { return peer_.Caption(); }
    // The width follows the new text when the label sizes itself.
    void SetCaption(const AnsiString& caption) { peer_.SetCaption(caption); }
    // Fits the width to the text, keeping the right edge of a right-aligned
    // label and the left edge of any other; an empty text keeps its width.
    void AdjustBounds() { peer_.AdjustBounds(); }

  private:
    LabelPeer& peer_;
};

class TButton : public TControl {
  public:
    TButton();
    explicit TButton(PeerPtr<ButtonPeer> peer);

    AnsiString Caption() const { return peer_.Caption(); }

    std::function<void(TObject* Sender)> OnClick;

  private:
    ButtonPeer& peer_;
};

class TEdit : public TControl {
  public:
    TEdit();
    explicit TEdit(PeerPtr<EditPeer> peer);

    AnsiString Text() const { return peer_.Text(); }
    void SetText(const AnsiString& text) { peer_.SetText(text); }

  private:
    EditPeer& peer_;
};

// A drop-down combo box with its own text field (csDropDown), unsorted.
class TComboBox : public TControl {
  public:
    TComboBox();
    explicit TComboBox(PeerPtr<ComboBoxPeer> peer);

    int ItemCount() const { return peer_.ItemCount(); }
    // Empty text for a position outside the list.
    AnsiString Item(int index) const { return peer_.Item(index); }
    // Item changes leave the box's own text as it was and notify nothing.
    void AddItem(const AnsiString& text) { peer_.AddItem(text); }
    void SetItem(int index, const AnsiString& text) { peer_.SetItem(index, text); }
    // Clears the items; the box's own text survives, as on Windows.
    void ClearItems() { peer_.ClearItems(); }
    // The entry the user chose; -1 once the box's own text has been typed.
    int ItemIndex() const { return peer_.ItemIndex(); }
    AnsiString Text() const { return peer_.Text(); }
    void SetText(const AnsiString& text) { peer_.SetText(text); }

    // The user chose an entry, or changed the box's own text.
    std::function<void(TObject* Sender)> OnChange;

  private:
    ComboBoxPeer& peer_;
};

class TPanel : public TControl {
  public:
    TPanel();
    explicit TPanel(PeerPtr<PanelPeer> peer);
};

class FormBuilder;

// A form: the owner of its components and of its controls.
class TForm : public TComponent {
  public:
    // A form on no window.
    TForm();
    // The form and its controls as the builder's layout makes them; the
    // derived form's constructor takes its controls by name (TakeLabel and
    // the like). The builder must outlive only that constructor.
    explicit TForm(FormBuilder& builder);
    ~TForm() override;

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    // Asks the application to end its message loop when this is the main
    // form; the calling handler still runs to its end.
    void Close() { peer_->Close(); }

    // The form whose closing ends the run.
    void SetMainForm(bool main);
    bool IsMainForm() const { return mainForm_; }

    // The control of that name taken from the layout; null when none.
    TControl* FindControl(std::string_view name) const;

    FormPeer& Peer() const { return *peer_; }

  protected:
    TLabel* TakeLabel(const char* name);
    TButton* TakeButton(const char* name);
    TEdit* TakeEdit(const char* name);
    TComboBox* TakeComboBox(const char* name);
    TPanel* TakePanel(const char* name);

  private:
    template <class Control, class P>
    Control* Adopt(const char* name, PeerPtr<P> peer);

    FormBuilder* builder_ = nullptr;
    // Declared first, gone last: a back end's control may live inside the
    // form's window.
    std::unique_ptr<FormPeer> peer_;
    std::vector<std::unique_ptr<TControl>> controls_;
    TCursor cursor_ = crDefault;
    bool mainForm_ = false;
};

// Makes a form's window and its controls from one stored layout, and hands
// out the controls' peers by their names in it. A name the layout lacks, or
// a control of another kind, raises an Exception.
class FormBuilder {
  public:
    virtual ~FormBuilder() = default;
    virtual std::unique_ptr<FormPeer> BuildForm() = 0;
    virtual PeerPtr<LabelPeer> TakeLabel(const char* name) = 0;
    virtual PeerPtr<ButtonPeer> TakeButton(const char* name) = 0;
    virtual PeerPtr<EditPeer> TakeEdit(const char* name) = 0;
    virtual PeerPtr<ComboBoxPeer> TakeComboBox(const char* name) = 0;
    virtual PeerPtr<PanelPeer> TakePanel(const char* name) = 0;
};

// The peers of controls placed on no window: their properties kept in
// memory, the user's actions played by the caller (platform/testing).
template <class Peer>
class MemoryPeer : public Peer {
  public:
    bool Visible() const override { return visible_; }
    void SetVisible(bool visible) override { visible_ = visible; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    void SetFocus() override { ++focusRequests_; }
    int FocusRequests() const { return focusRequests_; }

  private:
    bool visible_ = true;
    bool enabled_ = true;
    int focusRequests_ = 0;
};

class MemoryLabelPeer : public MemoryPeer<LabelPeer> {
  public:
    AnsiString Caption() const override { return caption_; }
    void SetCaption(const AnsiString& caption) override { caption_ = caption; }
    void AdjustBounds() override {}

  private:
    AnsiString caption_;
};

class MemoryButtonPeer : public MemoryPeer<ButtonPeer> {
  public:
    explicit MemoryButtonPeer(AnsiString caption = {}) : caption_(std::move(caption)) {}
    AnsiString Caption() const override { return caption_; }
    // The user's click: nothing happens on a disabled button.
    void Click();

  private:
    AnsiString caption_;
};

class MemoryEditPeer : public MemoryPeer<EditPeer> {
  public:
    AnsiString Text() const override { return text_; }
    void SetText(const AnsiString& text) override { text_ = text; }

  private:
    AnsiString text_;
};

class MemoryComboBoxPeer : public MemoryPeer<ComboBoxPeer> {
  public:
    int ItemCount() const override { return static_cast<int>(items_.size()); }
    AnsiString Item(int index) const override;
    void AddItem(const AnsiString& text) override { items_.push_back(text); }
    void SetItem(int index, const AnsiString& text) override;
    void ClearItems() override;
    int ItemIndex() const override { return itemIndex_; }
    AnsiString Text() const override { return text_; }
    void SetText(const AnsiString& text) override { text_ = text; }

    // The user chose the entry at index: it becomes the box's text.
    void Choose(int index);
    // The user typed the box's own text: no entry stays chosen.
    void Type(const AnsiString& text);

  private:
    std::vector<AnsiString> items_;
    int itemIndex_ = -1;
    AnsiString text_;
};

class MemoryPanelPeer : public MemoryPeer<PanelPeer> {};

class MemoryFormPeer : public FormPeer {
  public:
    void SetCursor(TCursor) override {}
    void Close() override { closed_ = true; }
    void SetMainForm(bool) override {}
    bool Closed() const { return closed_; }

  private:
    bool closed_ = false;
};

}  // namespace platform
