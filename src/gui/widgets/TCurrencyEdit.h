// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

#include "core/base/Currency.h"
#include "core/base/TFormatSettings.h"

namespace zentik {

// An amount of money: typed as a plain number with the locale's decimal separator, shown while not being edited
// with thousands separated, no decimals and "р." after the number ("1 500р.", "-20р."). Text that is no number
// counts as 0.
class TCurrencyEdit : public QLineEdit {
    Q_OBJECT
public:
    // `fs` is read at each use, so the edit follows the owner's settings; it must outlive the edit.
    explicit TCurrencyEdit(const TFormatSettings& fs, QWidget* parent = nullptr);

    Currency Value() const { return FValue; }
    void SetValue(Currency value);
    // The text shown while the edit is not being edited.
    QString DisplayText() const;

signals:
    void ValueChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ShowValue(bool editing);

    const TFormatSettings& FFormat;
    Currency FValue;
    bool FShowing = false;
};

} // namespace zentik
