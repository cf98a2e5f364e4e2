// The Qt widgets behind the class library's form and controls: Windows-1252
// texts, the class library's colour names, and its notifications (a combo
// box's change is raised by the user's actions only, never by the program's
// own). The stored layout (a Designer .ui file) sets the class-library
// properties declared here; Form::Loaded() then gives them their Qt meaning.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "platform/core/controls.h"
#include "platform/core/text.h"

namespace platform::qt {

// The class library's colour names as the window toolkit paints them:
// system colours follow the current palette, fixed ones are fixed.
QColor VclColor(const QString& name);
// Paints one colour role of a widget in a colour of the class library.
void SetVclColor(QWidget& widget, QPalette::ColorRole role, const QString& name);

// What every control's widget does for its peer. The form's window owns the
// widgets placed on it, so only a widget on no window goes with its control.
template <class Widget, class Peer>
class ControlWidget : public Widget, public Peer {
  public:
    explicit ControlWidget(QWidget* parent) : Widget(parent) {}
    bool Visible() const override { return !this->isHidden(); }
    void SetVisible(bool visible) override { this->setVisible(visible); }
    bool Enabled() const override { return this->isEnabled(); }
    void SetEnabled(bool enabled) override { this->setEnabled(enabled); }
    void SetFocus() override { this->setFocus(Qt::OtherFocusReason); }
    void Dispose() override {
        this->notify = nullptr;
        if (this->parentWidget() == nullptr) {
            delete this;
        }
    }
};

class Label : public ControlWidget<QLabel, LabelPeer> {
    Q_OBJECT
    Q_PROPERTY(QString fontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(bool autoSizeWidth READ autoSizeWidth WRITE setAutoSizeWidth)

  public:
    explicit Label(QWidget* parent = nullptr);

    AnsiString Caption() const override;
    void SetCaption(const AnsiString& caption) override;
    void AdjustBounds() override;

    QString fontColor() const { return fontColor_; }
    void setFontColor(const QString& name);
    bool autoSizeWidth() const { return autoSize_; }
    void setAutoSizeWidth(bool on);

  private:
    QString fontColor_;
    bool autoSize_ = false;
};

class Button : public ControlWidget<QPushButton, ButtonPeer> {
    Q_OBJECT

  public:
    explicit Button(QWidget* parent = nullptr);
    AnsiString Caption() const override;
};

class Edit : public ControlWidget<QLineEdit, EditPeer> {
    Q_OBJECT
    // The character shown for each typed one in a password box.
    Q_PROPERTY(QString passwordChar READ passwordChar WRITE setPasswordChar)

  public:
    explicit Edit(QWidget* parent = nullptr);
    AnsiString Text() const override;
    void SetText(const AnsiString& text) override;

    QString passwordChar() const { return passwordChar_; }
    void setPasswordChar(const QString& c);

  private:
    QString passwordChar_;
};

// A drop-down combo box with its own text field (csDropDown), unsorted. As
// on Windows, the user chooses an entry by a click on it or Enter in the
// open list, or by an arrow key on the closed box (the next or previous
// entry at once); in the open list the arrows only highlight, and closing
// the list otherwise chooses nothing.
class ComboBox : public ControlWidget<QComboBox, ComboBoxPeer> {
    Q_OBJECT

  public:
    explicit ComboBox(QWidget* parent = nullptr);

    int ItemCount() const override { return count(); }
    AnsiString Item(int index) const override;
    void AddItem(const AnsiString& text) override;
    void SetItem(int index, const AnsiString& text) override;
    void ClearItems() override;
    int ItemIndex() const override { return itemIndex_; }
    AnsiString Text() const override;
    void SetText(const AnsiString& text) override;

  signals:
    // The user chose an entry, or changed the box's own text.
    void Change();

  private:
    void Changed();
    // Item changes leave the box's own text as it was and notify nothing.
    void KeepingOwnText(const std::function<void()>& change);

    int itemIndex_ = -1;
};

class Panel : public ControlWidget<QFrame, PanelPeer> {
    Q_OBJECT
    Q_PROPERTY(QString color READ color WRITE setColor)

  public:
    explicit Panel(QWidget* parent = nullptr);
    QString color() const { return color_; }
    void setColor(const QString& name);

  private:
    QString color_;
};

class Form : public QDialog, public FormPeer {
    Q_OBJECT
    Q_PROPERTY(QString borderStyle READ borderStyle WRITE setBorderStyle)
    Q_PROPERTY(QString borderIcons READ borderIcons WRITE setBorderIcons)
    Q_PROPERTY(QString position READ position WRITE setPosition)
    Q_PROPERTY(QString color READ color WRITE setColor)
    Q_PROPERTY(int designPixelsPerInch READ designPixelsPerInch WRITE setDesignPixelsPerInch)

  public:
    explicit Form(QWidget* parent = nullptr);

    QString borderStyle() const { return borderStyle_; }
    void setBorderStyle(const QString& style) { borderStyle_ = style; }
    QString borderIcons() const { return borderIcons_; }
    void setBorderIcons(const QString& icons) { borderIcons_ = icons; }
    QString position() const { return position_; }
    void setPosition(const QString& position) { position_ = position; }
    QString color() const { return color_; }
    void setColor(const QString& name);
    int designPixelsPerInch() const { return designPpi_; }
    void setDesignPixelsPerInch(int ppi) { designPpi_ = ppi; }

    void SetCursor(TCursor cursor) override;
    void Close() override { close(); }
    void SetMainForm(bool main) override { mainForm_ = main; }

    // Fonts sized at the design resolution, the frame, auto-sized labels;
    // once every control of the stored layout exists.
    void Loaded();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QString borderStyle_ = QStringLiteral("bsSizeable");
    QString borderIcons_ = QStringLiteral("biSystemMenu,biMinimize,biMaximize");
    QString position_ = QStringLiteral("poDesigned");
    QString color_ = QStringLiteral("clBtnFace");
    int designPpi_ = 96;
    bool mainForm_ = false;
    bool positioned_ = false;
};

// The widget behind a control or form of the Qt back end; null for one of
// another back end.
Form* Widget(const TForm& form);
Label* Widget(const TLabel& control);
Button* Widget(const TButton& control);
Edit* Widget(const TEdit& control);
ComboBox* Widget(const TComboBox& control);
Panel* Widget(const TPanel& control);
QWidget* Widget(const TControl& control);

}  // namespace platform::qt
