// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TCurrencyEdit.h"

#include "gui/widgets/QtText.h"

namespace zentik {

// Keeps the amount in FValue and swaps its text between an editable number and a display form as
// focus comes and goes. Typing parses into FValue; ShowValue raises FShowing so that its own text
// is not parsed back.
TCurrencyEdit::TCurrencyEdit(const TFormatSettings& fs, QWidget* parent) : QLineEdit(parent), FFormat(fs) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (FShowing)
            return;
        Currency value;
        if (!TryStrToCurr(W(text), value, FFormat))
            value = Currency{};
        FValue = value;
        emit ValueChanged();
    });
    ShowValue(false);
}

void TCurrencyEdit::SetValue(Currency value) {
    FValue = value;
    // The typing handler is muted during ShowValue, so ValueChanged is emitted once, here.
    ShowValue(hasFocus());
    emit ValueChanged();
}

QString TCurrencyEdit::DisplayText() const {
    return Q(FormatMoneyNumber(FValue, FFormat, 0)) + QStringLiteral("р.");
}

void TCurrencyEdit::ShowValue(bool editing) {
    FShowing = true;
    setText(editing ? Q(CurrToStr(FValue, FFormat)) : DisplayText());
    FShowing = false;
}

void TCurrencyEdit::focusInEvent(QFocusEvent* event) {
    // The plain number must be in place before selectAll, so that typing replaces it whole.
    ShowValue(true);
    QLineEdit::focusInEvent(event);
    selectAll();
}

void TCurrencyEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    ShowValue(false);
}

} // namespace zentik
