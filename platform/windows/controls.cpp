#include "platform/windows/controls.h"

#include <cstring>

#include "platform/core/exception.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <windows.h>

#include <commctrl.h>

namespace platform::windows {

using namespace literals;

namespace {

// Posted to the form when the user has chosen an entry of a combo box; the
// combo box's identifier in wParam.
constexpr UINT kChoiceMessage = WM_APP + 1;
// How many entries the open list of a combo box shows.
constexpr int kDropDownCount = 8;

// The form's pointer sits after the dialog's own extra bytes.
constexpr int kFormSlot = DLGWINDOWEXTRA;

Form* StoredForm(HWND hwnd) {
    return reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, kFormSlot));
}

LRESULT CALLBACK FormWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, kFormSlot, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    Form* form = StoredForm(hwnd);
    if (form == nullptr) {
        return DefDlgProcA(hwnd, message, wParam, lParam);
    }
    // No exception may unwind through the system's frames.
    try {
        return form->Message(hwnd, message, wParam, lParam);
    } catch (...) {
        try {
            form->Application().HandleException(std::current_exception());
        } catch (...) {
        }
        return 0;
    }
}

// Registers the window class of a form once: the dialog class's extra bytes,
// so that DefDlgProc keeps its state there, and the form's pointer.
void RegisterFormClass(const char* className) {
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (GetClassInfoExA(instance, className, &existing) != 0) {
        return;
    }
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &FormWindowProc;
    wc.cbWndExtra = DLGWINDOWEXTRA + sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = className;
    if (RegisterClassExA(&wc) == 0) {
        throw EOSError("La classe de fenêtre "_ansi + className +
                       " ne peut pas être enregistrée"_ansi);
    }
}

struct SystemColour {
    const char* name;
    int index;
};
constexpr SystemColour kSystemColours[] = {
    {"clBtnFace", COLOR_BTNFACE},
    {"clInfoBk", COLOR_INFOBK},
    {"clWindowText", COLOR_WINDOWTEXT},
    {"clWindow", COLOR_WINDOW},
};

int SystemColourIndex(const std::string& name) {
    for (const auto& c : kSystemColours) {
        if (name == c.name) {
            return c.index;
        }
    }
    return -1;
}

// The class library's colour names: system colours follow the system's
// scheme, the fixed ones are fixed.
COLORREF ColourOf(const std::string& name) {
    if (const int index = SystemColourIndex(name); index >= 0) {
        return GetSysColor(index);
    }
    if (name == "clNavy") {
        return RGB(0, 0, 128);
    }
    if (name == "clBlack") {
        return RGB(0, 0, 0);
    }
    if (name.size() == 7 && name[0] == '#') {
        const unsigned long v = std::strtoul(name.c_str() + 1, nullptr, 16);
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    throw Exception("Couleur inconnue : " + name);
}

}  // namespace

// ---- controls ----

ControlWindow::ControlWindow(Form& form, const ControlLayout& layout, HWND__* hwnd)
    : form_(form), layout_(layout), hwnd_(hwnd) {}

bool ControlWindow::IsShown() const {
    return (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void ControlWindow::Show(bool visible) {
    ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

bool ControlWindow::IsEnabled() const {
    return IsWindowEnabled(hwnd_) != 0;
}

void ControlWindow::Enable(bool enabled) {
    // A disabled window keeps no keyboard focus: it moves on, as Qt moves it.
    const HWND focus = GetFocus();
    if (!enabled && focus != nullptr && (focus == hwnd_ || IsChild(hwnd_, focus))) {
        SendMessageA(form_.Handle(), WM_NEXTDLGCTL, 0, FALSE);
    }
    EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void ControlWindow::Focus() {
    // Through the dialog, so that the default button follows the focus.
    SendMessageA(form_.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwnd_), TRUE);
}

AnsiString ControlWindow::ReadText() const {
    const int length = GetWindowTextLengthA(hwnd_);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(hwnd_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return text;
}

void ControlWindow::WriteText(const AnsiString& text) {
    SetWindowTextA(hwnd_, text.c_str());
}

void ControlWindow::Raise(ControlPeer& peer) {
    if (peer.notify) {
        // A copy: the handler may replace the notification.
        const auto notify = peer.notify;
        form_.Application().Guarded(notify);
    }
}

void LabelWindow::SetCaption(const AnsiString& caption) {
    WriteText(caption);
    AdjustBounds();
}

void LabelWindow::AdjustBounds() {
    const AnsiString text = ReadText();
    if (!layout_.autoSize || text.empty()) {
        return;
    }
    SIZE extent{};
    const HDC dc = GetDC(hwnd_);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(hwnd_, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    RECT r{};
    GetWindowRect(hwnd_, &r);
    MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    const int left = layout_.alignRight ? r.right - extent.cx : r.left;
    SetWindowPos(hwnd_, nullptr, left, r.top, extent.cx, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void ButtonWindow::Command(unsigned code) {
    // Nothing happens on a disabled button.
    if (code == BN_CLICKED && IsEnabled()) {
        Raise(*this);
    }
}

int ComboBoxWindow::ItemCount() const {
    return static_cast<int>(SendMessageA(hwnd_, CB_GETCOUNT, 0, 0));
}

AnsiString ComboBoxWindow::Item(int index) const {
    if (index < 0 || index >= ItemCount()) {
        return {};
    }
    const LRESULT length = SendMessageA(hwnd_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied = SendMessageA(hwnd_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return text;
}

template <class Change>
void ComboBoxWindow::ProgramChange(Change&& change) {
    ++programChanges_;
    try {
        change();
    } catch (...) {
        --programChanges_;
        throw;
    }
    --programChanges_;
}

template <class Change>
void ComboBoxWindow::KeepingOwnText(Change&& change) {
    ProgramChange([&] {
        const AnsiString own = ReadText();
        change();
        if (ReadText() != own) {
            WriteText(own);
        }
    });
}

void ComboBoxWindow::AddItem(const AnsiString& text) {
    KeepingOwnText([&] {
        if (SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())) < 0) {
            throw EOSError("La liste ne peut pas recevoir l'entrée"_ansi);
        }
    });
}

void ComboBoxWindow::SetItem(int index, const AnsiString& text) {
    if (index < 0 || index >= ItemCount()) {
        return;
    }
    KeepingOwnText([&] {
        const LRESULT selected = SendMessageA(hwnd_, CB_GETCURSEL, 0, 0);
        SendMessageA(hwnd_, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
        SendMessageA(hwnd_, CB_INSERTSTRING, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text.c_str()));
        if (selected == index) {
            SendMessageA(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
    });
}

void ComboBoxWindow::ClearItems() {
    // CB_RESETCONTENT empties the text field too; the class library keeps it.
    KeepingOwnText([&] {
        SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
        itemIndex_ = -1;
    });
}

void ComboBoxWindow::SetText(const AnsiString& text) {
    ProgramChange([&] { WriteText(text); });
}

void ComboBoxWindow::Command(unsigned code) {
    if (programChanges_ > 0) {
        return;
    }
    switch (code) {
        case CBN_EDITCHANGE:
            itemIndex_ = -1;
            Raise(*this);
            break;
        case CBN_SELCHANGE:
            // In the open list the arrows only move; the choice comes with
            // CBN_SELENDOK.
            if (SendMessageA(hwnd_, CB_GETDROPPEDSTATE, 0, 0) != 0) {
                break;
            }
            [[fallthrough]];
        case CBN_SELENDOK:
            if (!choicePosted_) {
                choicePosted_ = PostMessageA(form_.Handle(), kChoiceMessage,
                                             static_cast<WPARAM>(layout_.id), 0) != 0;
            }
            break;
        default:
            break;
    }
}

void ComboBoxWindow::Chosen() {
    choicePosted_ = false;
    const auto index = static_cast<int>(SendMessageA(hwnd_, CB_GETCURSEL, 0, 0));
    if (index < 0) {
        return;
    }
    itemIndex_ = index;
    // The text field shows the chosen entry before the handler runs, as the
    // class library makes it.
    const AnsiString item = Item(index);
    ProgramChange([&] {
        if (ReadText() != item) {
            WriteText(item);
        }
    });
    Raise(*this);
}

// ---- the form ----

Form::Form(const FormLayout& layout, ApplicationServices& application)
    : layout_(layout), application_(application) {
    // Version 6 of the common controls, when the executable's manifest asks
    // for it, registers its own classes.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    RegisterFormClass(layout.className);

    if (const HDC screen = GetDC(nullptr)) {
        dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }

    const std::string icons = layout.borderIcons;
    const std::string border = layout.borderStyle;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    DWORD exStyle = WS_EX_WINDOWEDGE;
    // Without biSystemMenu the title bar has the caption alone: no system
    // menu, no close button.
    if (icons.find("biSystemMenu") != std::string::npos) {
        style |= WS_SYSMENU;
        if (icons.find("biMinimize") != std::string::npos) {
            style |= WS_MINIMIZEBOX;
        }
        if (icons.find("biMaximize") != std::string::npos) {
            style |= WS_MAXIMIZEBOX;
        }
    }
    if (border == "bsDialog") {
        exStyle |= WS_EX_DLGMODALFRAME;
    } else if (border != "bsSingle") {
        style |= WS_THICKFRAME;
    }
    RECT r{0, 0, Scale(layout.clientWidth), Scale(layout.clientHeight)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    hwnd_ = CreateWindowExA(exStyle, layout.className, layout.caption, style, CW_USEDEFAULT,
                            CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                            GetModuleHandleA(nullptr), this);
    if (hwnd_ == nullptr) {
        throw EOSError("La fenêtre "_ansi + layout.name + " ne peut pas être créée"_ansi);
    }
    try {
        SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(Font(layout.font)), FALSE);
        CreateControls();
    } catch (...) {
        Release();
        throw;
    }
}

Form::~Form() {
    Release();
}

void Form::Release() {
    // Late messages of the destruction find no form.
    SetWindowLongPtrA(hwnd_, kFormSlot, 0);
    DestroyWindow(hwnd_);
    controls_.clear();
    for (const auto& [key, font] : fonts_) {
        DeleteObject(font);
    }
    for (const auto& [key, brush] : brushes_) {
        DeleteObject(brush);
    }
    fonts_.clear();
    brushes_.clear();
}

int Form::Scale(int designPixels) const {
    return MulDiv(designPixels, dpi_, layout_.designPixelsPerInch);
}

HFONT__* Form::Font(const FontLayout& font) {
    const FontLayout& f = font.face == nullptr ? layout_.font : font;
    const std::string key =
        std::string(f.face) + "/" + std::to_string(f.points) + (f.bold ? "/bold" : "");
    if (auto it = fonts_.find(key); it != fonts_.end()) {
        return it->second;
    }
    // Point sizes at the screen's resolution, as the geometry is scaled.
    const HFONT handle =
        CreateFontA(-MulDiv(f.points, dpi_, 72), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE,
                    FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, f.face);
    if (handle == nullptr) {
        throw EOSError(AnsiString("La police ") + f.face + " ne peut pas être créée"_ansi);
    }
    fonts_.emplace(key, handle);
    return handle;
}

HBRUSH__* Form::Brush(const std::string& colour) {
    if (const int index = SystemColourIndex(colour); index >= 0) {
        return GetSysColorBrush(index);
    }
    if (auto it = brushes_.find(colour); it != brushes_.end()) {
        return it->second;
    }
    const HBRUSH brush = CreateSolidBrush(ColourOf(colour));
    brushes_.emplace(colour, brush);
    return brush;
}

// The colour a control sits on: its panel's, else the form's.
std::string Form::Background(const ControlLayout& control) const {
    for (int parent = control.parent; parent >= 0;) {
        const ControlLayout& p = layout_.controls[static_cast<std::size_t>(parent)];
        if (*p.color != '\0') {
            return p.color;
        }
        parent = p.parent;
    }
    return layout_.color;
}

void Form::CreateControls() {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    controls_.resize(layout_.controls.size());
    HWND above = HWND_TOP;
    // Top first: Windows takes the tab order from the stacking.
    for (const int index : layout_.zOrder) {
        const ControlLayout& c = layout_.controls[static_cast<std::size_t>(index)];
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_GROUP;
        DWORD exStyle = 0;
        const char* windowClass = WC_STATICA;
        int height = Scale(c.height);
        switch (c.kind) {
            case ControlKind::Label:
                style |= SS_NOPREFIX | (c.alignRight ? SS_RIGHT : SS_LEFTNOWORDWRAP);
                break;
            case ControlKind::Panel:
                // The static etched line keeps a height of its own: the
                // sunken line is drawn in the layout's box instead.
                style |= c.sunkenLine ? SS_OWNERDRAW : SS_LEFT;
                break;
            case ControlKind::Button:
                windowClass = WC_BUTTONA;
                style |= c.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
                break;
            case ControlKind::Edit:
                windowClass = WC_EDITA;
                exStyle |= WS_EX_CLIENTEDGE;
                style |= ES_LEFT | ES_AUTOHSCROLL | (*c.passwordChar != '\0' ? ES_PASSWORD : 0);
                break;
            case ControlKind::ComboBox:
                windowClass = WC_COMBOBOXA;
                style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
                break;
        }
        if (c.tabIndex >= 0) {
            style |= WS_TABSTOP;
        }
        const HWND hwnd = CreateWindowExA(
            exStyle, windowClass, c.text, style, Scale(c.left), Scale(c.top), Scale(c.width),
            height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        if (hwnd == nullptr) {
            throw EOSError(AnsiString("Le composant ") + c.name + " ne peut pas être créé"_ansi);
        }
        SetWindowPos(hwnd, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        above = hwnd;
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font(c.font)), FALSE);

        std::unique_ptr<ControlWindow> control;
        switch (c.kind) {
            case ControlKind::Label:
                control = std::make_unique<LabelWindow>(*this, c, hwnd);
                break;
            case ControlKind::Panel:
                control = std::make_unique<PanelWindow>(*this, c, hwnd);
                break;
            case ControlKind::Button:
                control = std::make_unique<ButtonWindow>(*this, c, hwnd);
                break;
            case ControlKind::Edit:
                control = std::make_unique<EditWindow>(*this, c, hwnd);
                if (*c.passwordChar != '\0') {
                    SendMessageA(hwnd, EM_SETPASSWORDCHAR,
                                 static_cast<WPARAM>(static_cast<unsigned char>(*c.passwordChar)),
                                 0);
                }
                break;
            case ControlKind::ComboBox: {
                control = std::make_unique<ComboBoxWindow>(*this, c, hwnd);
                // The closed box takes the layout's height; the open list
                // shows a fixed number of entries below it.
                RECT r{};
                GetWindowRect(hwnd, &r);
                const LRESULT field =
                    SendMessageA(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
                const int wanted = field + (height - (r.bottom - r.top));
                if (wanted > 0 && wanted != field) {
                    SendMessageA(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), wanted);
                }
                const LRESULT item = SendMessageA(hwnd, CB_GETITEMHEIGHT, 0, 0);
                SetWindowPos(hwnd, nullptr, 0, 0, Scale(c.width),
                             height + static_cast<int>(item) * kDropDownCount + 2,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                break;
            }
        }
        controls_[static_cast<std::size_t>(index)] = std::move(control);
    }
    // Labels size themselves once their font is set.
    for (const auto& control : controls_) {
        if (auto* label = dynamic_cast<LabelWindow*>(control.get())) {
            label->AdjustBounds();
        }
    }
    for (const ControlLayout& c : layout_.controls) {
        if (c.isDefault) {
            SendMessageA(hwnd_, DM_SETDEFID, static_cast<WPARAM>(c.id), 0);
        }
    }
}

ControlWindow* Form::Control(const char* name) const {
    for (const auto& control : controls_) {
        if (std::strcmp(control->Layout().name, name) == 0) {
            return control.get();
        }
    }
    return nullptr;
}

ControlWindow* Form::ControlById(int id, HWND__* hwnd) const {
    for (const auto& control : controls_) {
        if (control->Layout().id == id && control->Handle() == hwnd) {
            return control.get();
        }
    }
    return nullptr;
}

Form* Form::FromHandle(HWND__* hwnd) {
    if (hwnd == nullptr ||
        GetWindowLongPtrA(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&FormWindowProc)) {
        return nullptr;
    }
    return StoredForm(hwnd);
}

void Form::Show() {
    if (!positioned_ && std::strcmp(layout_.position, "poScreenCenter") == 0) {
        positioned_ = true;
        RECT area{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        RECT outer{};
        // The whole window, frame included, as Windows centres it.
        GetWindowRect(hwnd_, &outer);
        const int w = outer.right - outer.left;
        const int h = outer.bottom - outer.top;
        SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - w) / 2,
                     area.top + (area.bottom - area.top - h) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    closed_ = false;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    const HWND focus = GetFocus();
    if (focus == nullptr || (focus != hwnd_ && IsChild(hwnd_, focus) == 0)) {
        if (const HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE)) {
            SendMessageA(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        }
    }
    UpdateWindow(hwnd_);
}

void Form::Close() {
    ShowWindow(hwnd_, SW_HIDE);
    closed_ = true;
    // Wakes a message loop that waits for its next message.
    PostMessageA(hwnd_, WM_NULL, 0, 0);
}

void Form::SetCursor(TCursor cursor) {
    cursor_ = cursor;
    ApplyCursor();
}

// Shows the form's cursor at once when the mouse is over it, without
// waiting for the mouse to move.
void Form::ApplyCursor() {
    POINT p{};
    if (GetCursorPos(&p) == 0) {
        return;
    }
    const HWND under = WindowFromPoint(p);
    if (under != nullptr && (under == hwnd_ || IsChild(hwnd_, under) != 0)) {
        SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    }
}

std::intptr_t Form::Message(HWND__* hwnd, unsigned message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
    if (hwnd_ == nullptr) {
        hwnd_ = hwnd;
    }
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            if (ControlWindow* c = control != nullptr ? ControlById(id, control) : nullptr) {
                c->Command(HIWORD(wParam));
                return 0;
            }
            // Escape in a dialog asks for IDCANCEL, and Enter without a
            // default button for IDOK: the form has neither, and Escape
            // closes nothing.
            if (id == IDCANCEL || id == IDOK) {
                return 0;
            }
            break;
        }
        case kChoiceMessage:
            for (const auto& control : controls_) {
                if (control->Layout().id == static_cast<int>(wParam)) {
                    if (auto* box = dynamic_cast<ComboBoxWindow*>(control.get())) {
                        box->Chosen();
                    }
                }
            }
            return 0;
        case WM_SETFONT:
            font_ = reinterpret_cast<HFONT>(wParam);
            break;
        case WM_GETFONT:
            return reinterpret_cast<std::intptr_t>(font_);
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            ControlWindow* c = ControlById(static_cast<int>(item->CtlID), item->hwndItem);
            if (c == nullptr || !c->Layout().sunkenLine) {
                break;
            }
            // Qt's sunken horizontal line: two pixels, dark over light,
            // in the middle of the box.
            const std::string background = Background(c->Layout());
            FillRect(item->hDC, &item->rcItem, Brush(background));
            RECT line = item->rcItem;
            line.top += (line.bottom - line.top - 2) / 2;
            line.bottom = line.top + 2;
            DrawEdge(item->hDC, &line, EDGE_ETCHED, BF_TOP);
            return TRUE;
        }
        case WM_CLOSE:
            // A close request from outside (Alt+F4, the task list) closes
            // the window as the Qt build's does; with no system menu there
            // is no close button to ask.
            Close();
            return 0;
        case WM_SETCURSOR:
            if (cursor_ == crHourGlass) {
                ::SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
                return TRUE;
            }
            break;
        case WM_CTLCOLORDLG:
            SetBkColor(reinterpret_cast<HDC>(wParam), ColourOf(layout_.color));
            return reinterpret_cast<std::intptr_t>(Brush(layout_.color));
        case WM_CTLCOLORSTATIC: {
            const auto from = reinterpret_cast<HWND>(lParam);
            ControlWindow* c = ControlById(GetDlgCtrlID(from), from);
            if (c == nullptr || (c->Layout().kind != ControlKind::Label &&
                                 c->Layout().kind != ControlKind::Panel)) {
                break;
            }
            const auto dc = reinterpret_cast<HDC>(wParam);
            const ControlLayout& l = c->Layout();
            const std::string background = *l.color != '\0' ? l.color : Background(l);
            SetTextColor(dc, ColourOf(*l.fontColor != '\0' ? l.fontColor : "clWindowText"));
            SetBkColor(dc, ColourOf(background));
            return reinterpret_cast<std::intptr_t>(Brush(background));
        }
        default:
            break;
    }
    return DefDlgProcA(hwnd, message, wParam, lParam);
}

}  // namespace platform::windows
