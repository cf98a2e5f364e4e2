#include "platform/qt/widgets.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QSignalBlocker>
#include <cmath>

#include "platform/qt/text.h"

namespace platform::qt {

QColor VclColor(const QString& name) {
    const QPalette p = QPalette();
    if (name == QLatin1String("clBtnFace")) {
        return p.color(QPalette::Button);
    }
    if (name == QLatin1String("clInfoBk")) {
        return p.color(QPalette::ToolTipBase);
    }
    if (name == QLatin1String("clWindowText")) {
        return p.color(QPalette::WindowText);
    }
    if (name == QLatin1String("clWindow")) {
        return p.color(QPalette::Base);
    }
    if (name == QLatin1String("clNavy")) {
        return QColor(0, 0, 128);
    }
    if (name == QLatin1String("clBlack")) {
        return QColor(0, 0, 0);
    }
    return QColor(name);  // "#rrggbb"
}

void SetVclColor(QWidget& widget, QPalette::ColorRole role, const QString& name) {
    QPalette p = widget.palette();
    p.setColor(role, VclColor(name));
    widget.setPalette(p);
}

Label::Label(QWidget* parent) : ControlWidget(parent) {}

AnsiString Label::Caption() const {
    return FromQString(text());
}

void Label::SetCaption(const AnsiString& caption) {
    setText(ToQString(caption));
    AdjustBounds();
}

void Label::setFontColor(const QString& name) {
    fontColor_ = name;
    SetVclColor(*this, QPalette::WindowText, name);
}

void Label::setAutoSizeWidth(bool on) {
    autoSize_ = on;
    AdjustBounds();
}

void Label::AdjustBounds() {
    if (!autoSize_ || text().isEmpty()) {
        return;
    }
    const int width = fontMetrics().horizontalAdvance(text());
    QRect g = geometry();
    if (alignment() & Qt::AlignRight) {
        g.setLeft(g.right() + 1 - width);
    } else {
        g.setWidth(width);
    }
    setGeometry(g);
}

Button::Button(QWidget* parent) : ControlWidget(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (notify) {
            notify();
        }
    });
}

AnsiString Button::Caption() const {
    return FromQString(text());
}

Edit::Edit(QWidget* parent) : ControlWidget(parent) {}

AnsiString Edit::Text() const {
    return FromQString(text());
}

void Edit::SetText(const AnsiString& text) {
    setText(ToQString(text));
}

namespace {

class PasswordCharStyle : public QProxyStyle {
  public:
    explicit PasswordCharStyle(QChar c) : c_(c) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
            return c_.unicode();
        }
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

  private:
    QChar c_;
};

}  // namespace

void Edit::setPasswordChar(const QString& c) {
    passwordChar_ = c;
    if (c.isEmpty()) {
        return;
    }
    auto* style = new PasswordCharStyle(c.at(0));
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
}

ComboBox::ComboBox(QWidget* parent) : ControlWidget(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    // Completion into the covered text field is not offered.
    setCompleter(nullptr);
    // Qt chooses the entry matching the box's own text whenever that text
    // loses the focus, as it does when the list opens: Windows chooses only
    // on a click or Enter in the list, or an arrow key on the closed box.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        itemIndex_ = index;
        Changed();
    });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
        itemIndex_ = -1;
        Changed();
    });
}

void ComboBox::Changed() {
    emit Change();
    if (notify) {
        notify();
    }
}

AnsiString ComboBox::Item(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    return FromQString(itemText(index));
}

void ComboBox::AddItem(const AnsiString& text) {
    KeepingOwnText([&] {
        addItem(ToQString(text));
        // Qt selects the first item added to an empty box; Windows does not.
        if (itemIndex_ < 0 && currentIndex() >= 0) {
            setCurrentIndex(-1);
        }
    });
}

void ComboBox::SetItem(int index, const AnsiString& text) {
    if (index < 0 || index >= count()) {
        return;
    }
    KeepingOwnText([&] { setItemText(index, ToQString(text)); });
}

void ComboBox::ClearItems() {
    KeepingOwnText([&] {
        clear();
        itemIndex_ = -1;
    });
}

void ComboBox::KeepingOwnText(const std::function<void()>& change) {
    const QSignalBlocker block(this);
    const QString own = currentText();
    change();
    setEditText(own);
}

AnsiString ComboBox::Text() const {
    return FromQString(currentText());
}

void ComboBox::SetText(const AnsiString& text) {
    const QSignalBlocker block(this);
    setEditText(ToQString(text));
}

Panel::Panel(QWidget* parent) : ControlWidget(parent) {}

void Panel::setColor(const QString& name) {
    color_ = name;
    SetVclColor(*this, QPalette::Window, name);
    setAutoFillBackground(true);
}

Form::Form(QWidget* parent) : QDialog(parent) {}

void Form::setColor(const QString& name) {
    color_ = name;
    SetVclColor(*this, QPalette::Window, name);
}

void Form::SetCursor(TCursor cursor) {
    if (cursor == crHourGlass) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

void Form::Loaded() {
    // Point sizes of the stored layout are at the design resolution, as
    // pixels, whatever the screen's: the layout's coordinates are pixels too.
    const auto toPixels = [this](QWidget* w) {
        if (!w->testAttribute(Qt::WA_SetFont) && w != this) {
            return;
        }
        QFont f = w->font();
        if (f.pointSizeF() > 0) {
            f.setPixelSize(static_cast<int>(std::lround(f.pointSizeF() * designPpi_ / 72.0)));
            w->setFont(f);
        }
    };
    toPixels(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        toPixels(child);
    }
    for (Label* label : findChildren<Label*>()) {
        label->AdjustBounds();
    }
    if (borderStyle_ == QLatin1String("bsDialog") || borderStyle_ == QLatin1String("bsSingle")) {
        setFixedSize(size());
    }
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_.contains(QLatin1String("biSystemMenu"))) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (borderIcons_.contains(QLatin1String("biMinimize"))) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if (borderIcons_.contains(QLatin1String("biMaximize"))) {
            flags |= Qt::WindowMaximizeButtonHint;
        }
    }
    setWindowFlags(flags);
}

void Form::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape closes nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Form::showEvent(QShowEvent* event) {
    if (!positioned_ && position_ == QLatin1String("poScreenCenter")) {
        positioned_ = true;
        if (QScreen* s = screen()) {
            const QRect area = s->availableGeometry();
            // The whole window, frame included, as Windows centres it.
            const QRect outer(QPoint(0, 0), frameGeometry().size());
            move(area.center() - outer.center());
        }
    }
    QDialog::showEvent(event);
}

void Form::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted() && mainForm_) {
        QCoreApplication::exit(0);
    }
}

Form* Widget(const TForm& form) {
    return dynamic_cast<Form*>(&form.Peer());
}

Label* Widget(const TLabel& control) {
    return dynamic_cast<Label*>(&control.Peer());
}

Button* Widget(const TButton& control) {
    return dynamic_cast<Button*>(&control.Peer());
}

Edit* Widget(const TEdit& control) {
    return dynamic_cast<Edit*>(&control.Peer());
}

ComboBox* Widget(const TComboBox& control) {
    return dynamic_cast<ComboBox*>(&control.Peer());
}

Panel* Widget(const TPanel& control) {
    return dynamic_cast<Panel*>(&control.Peer());
}

QWidget* Widget(const TControl& control) {
    return dynamic_cast<QWidget*>(&control.Peer());
}

}  // namespace platform::qt
