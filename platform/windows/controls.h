// The native windows behind the class library's form and controls: a window
// of the dialog class (DefDlgProc, so that IsDialogMessage, the tab order
// and the default button behave as in any Windows dialog) and the system's
// STATIC, BUTTON, EDIT and COMBOBOX controls. Texts are Windows-1252 through
// the ANSI calls. The form's window owns its controls' windows, and the form
// peer owns the control peers: a control's Dispose only silences it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/application.h"
#include "platform/core/controls.h"
#include "platform/windows/form_builder.h"

// Windows' handle types, declared as <windows.h> declares them, so that
// this header does not bring in its macros.
struct HWND__;
struct HFONT__;
struct HBRUSH__;

namespace platform::windows {

class Form;

// What every control's window does for its peer.
class ControlWindow {
  public:
    ControlWindow(Form& form, const ControlLayout& layout, HWND__* hwnd);
    virtual ~ControlWindow() = default;
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    HWND__* Handle() const { return hwnd_; }
    const ControlLayout& Layout() const { return layout_; }

    // A WM_COMMAND notification code from the control.
    virtual void Command(unsigned code) { (void)code; }

  protected:
    bool IsShown() const;
    void Show(bool visible);
    bool IsEnabled() const;
    void Enable(bool enabled);
    void Focus();
    AnsiString ReadText() const;
    void WriteText(const AnsiString& text);
    // Runs the peer's notification through the application's guard.
    void Raise(ControlPeer& peer);

    Form& form_;
    const ControlLayout& layout_;
    HWND__* hwnd_;
};

template <class Peer>
class PeerWindow : public ControlWindow, public Peer {
  public:
    using ControlWindow::ControlWindow;
    bool Visible() const override { return IsShown(); }
    void SetVisible(bool visible) override { Show(visible); }
    bool Enabled() const override { return IsEnabled(); }
    void SetEnabled(bool enabled) override { Enable(enabled); }
    void SetFocus() override { Focus(); }
    void Dispose() override { this->notify = nullptr; }
};

class LabelWindow final : public PeerWindow<LabelPeer> {
  public:
    using PeerWindow::PeerWindow;
    AnsiString Caption() const override { return ReadText(); }
    void SetCaption(const AnsiString& caption) override;
    void AdjustBounds() override;
};

class ButtonWindow final : public PeerWindow<ButtonPeer> {
  public:
    using PeerWindow::PeerWindow;
    AnsiString Caption() const override { return ReadText(); }
    void Command(unsigned code) override;
};

class EditWindow final : public PeerWindow<EditPeer> {
  public:
    using PeerWindow::PeerWindow;
    AnsiString Text() const override { return ReadText(); }
    void SetText(const AnsiString& text) override { WriteText(text); }
};

// A drop-down combo box (CBS_DROPDOWN), unsorted. As the Qt peer does, the
// user chooses an entry by a click on it or Enter in the open list, or by an
// arrow key on the closed box; arrows in the open list only move through it.
// Windows reports one choice with several notifications (CBN_SELENDOK,
// CBN_SELCHANGE), before the box's text follows: the choice is raised once,
// from a message posted to the form, when the control has finished.
class ComboBoxWindow final : public PeerWindow<ComboBoxPeer> {
  public:
    using PeerWindow::PeerWindow;
    int ItemCount() const override;
    AnsiString Item(int index) const override;
    void AddItem(const AnsiString& text) override;
    void SetItem(int index, const AnsiString& text) override;
    void ClearItems() override;
    int ItemIndex() const override { return itemIndex_; }
    AnsiString Text() const override { return ReadText(); }
    void SetText(const AnsiString& text) override;

    void Command(unsigned code) override;
    // The posted choice arrives.
    void Chosen();

  private:
    // The program's own changes: the control's notifications during them
    // are not the user's.
    template <class Change>
    void ProgramChange(Change&& change);
    template <class Change>
    void KeepingOwnText(Change&& change);

    int itemIndex_ = -1;
    int programChanges_ = 0;
    bool choicePosted_ = false;
};

class PanelWindow final : public PeerWindow<PanelPeer> {
  public:
    using PeerWindow::PeerWindow;
};

class Form final : public FormPeer {
  public:
    // Makes the window (hidden) and its controls from the table.
    Form(const FormLayout& layout, ApplicationServices& application);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    void SetCursor(TCursor cursor) override;
    // Hides the window; the main form's closing ends the message loop.
    void Close() override;
    void SetMainForm(bool main) override { mainForm_ = main; }

    HWND__* Handle() const { return hwnd_; }
    bool Closed() const { return closed_; }
    bool IsMainForm() const { return mainForm_; }
    ApplicationServices& Application() const { return application_; }
    const FormLayout& Layout() const { return layout_; }
    // The screen's pixels per inch, against which the layout is scaled.
    int PixelsPerInch() const { return dpi_; }
    int Scale(int designPixels) const;

    // Shows the window: centred the first time when the layout says so, the
    // focus on the first tab stop unless a control already has it.
    void Show();

    // The control of that name in the layout; null when none.
    ControlWindow* Control(const char* name) const;
    // The form whose window this is; null for any other window.
    static Form* FromHandle(HWND__* hwnd);

    // The window procedure's work.
    std::intptr_t Message(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                          std::intptr_t lParam);

  private:
    ControlWindow* ControlById(int id, HWND__* hwnd) const;
    HFONT__* Font(const FontLayout& font);
    HBRUSH__* Brush(const std::string& colour);
    std::string Background(const ControlLayout& control) const;
    void CreateControls();
    // The window, its controls, fonts and brushes.
    void Release();
    void ApplyCursor();

    const FormLayout& layout_;
    ApplicationServices& application_;
    HWND__* hwnd_ = nullptr;
    int dpi_ = 96;
    std::vector<std::unique_ptr<ControlWindow>> controls_;  // in the layout's order
    std::map<std::string, HFONT__*> fonts_;
    HFONT__* font_ = nullptr;                   // the form's own
    std::map<std::string, HBRUSH__*> brushes_;  // fixed colours only
    TCursor cursor_ = crDefault;
    bool mainForm_ = false;
    bool closed_ = false;
    bool positioned_ = false;
};

}  // namespace platform::windows
