#include "ColorAdjustDlg.h"

#include <algorithm>
#include <climits>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "ui/DialogBuilder.h"

namespace ui {

bool ScanInteger(const QString &text, int &value, int *length)
{
    const QString head = text.left(63);
    int i = 0;
    while (i < head.size() && head.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < head.size() && (head.at(i) == QLatin1Char('-') || head.at(i) == QLatin1Char('+'))) {
        negative = head.at(i) == QLatin1Char('-');
        ++i;
    }
    long long number = 0;
    const int firstDigit = i;
    while (i < head.size() && head.at(i) >= QLatin1Char('0') && head.at(i) <= QLatin1Char('9')) {
        number = std::min<long long>(number * 10 + (head.at(i).unicode() - '0'), 1LL << 32);
        ++i;
    }
    if (i == firstDigit) {
        return false;
    }
    number = negative ? -number : number;
    value = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, number)));
    if (length) {
        *length = i;
    }
    return true;
}

bool IsUnfinishedNumber(const QString &text)
{
    const QString rest = text.trimmed();
    return rest.isEmpty() || rest == QLatin1String("-") || rest == QLatin1String("+");
}

CColorAdjustDlg::CColorAdjustDlg(QWidget *parent)
    : QDialog(parent)
    , m_nHue(settings::Hue)
    , m_nSaturation(settings::Saturation)
    , m_nValue(settings::Value)
{
    BuildDialog(*this, res::ColorDialogTemplate());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    for (QLabel *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0, 0, 200));
        label->setPalette(palette);
    }
    m_pairs[0] = {ControlById<QSlider>(*this, res::IDC_HUE_SLIDER),
        ControlById<QLineEdit>(*this, res::IDC_HUE_EDIT), &m_nHue};
    m_pairs[1] = {ControlById<QSlider>(*this, res::IDC_SATURATION_SLIDER),
        ControlById<QLineEdit>(*this, res::IDC_SATURATION_EDIT), &m_nSaturation};
    m_pairs[2] = {ControlById<QSlider>(*this, res::IDC_VALUE_SLIDER),
        ControlById<QLineEdit>(*this, res::IDC_VALUE_EDIT), &m_nValue};

    UpdateData(false);
    const int ranges[3][2] = {{-180, 180}, {-100, 100}, {-100, 100}};
    const int positions[3] = {settings::Hue, settings::Saturation, settings::Value};
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker blocker(m_pairs[i].slider);
        m_pairs[i].slider->setRange(ranges[i][0], ranges[i][1]);
        m_pairs[i].slider->setValue(positions[i]); // a slider clamps into its range
    }
    m_nHue = settings::Hue;
    m_nSaturation = settings::Saturation;
    m_nValue = settings::Value;
    UpdateData(false);

    for (const Pair &pair : m_pairs) {
        connect(pair.slider, &QSlider::valueChanged, this, [this, pair] { OnSliderChanged(pair); });
        connect(pair.edit, &QLineEdit::textEdited, this, [this, pair] { OnTextEdited(pair); });
        connect(pair.edit, &QLineEdit::editingFinished, this,
            [this, pair] { OnEditingFinished(pair); });
    }
    connect(ControlById<QPushButton>(*this, res::IDOK), &QPushButton::clicked, this,
        &CColorAdjustDlg::accept);
    connect(ControlById<QPushButton>(*this, res::IDCANCEL), &QPushButton::clicked, this,
        &QDialog::reject);
}

CColorAdjustDlg::~CColorAdjustDlg()
{
    // The focused box loses its focus, and says its editing has finished, while QDialog's part
    // destroys the children, when this part of the dialog is already gone.
    for (const Pair &pair : m_pairs) {
        if (pair.edit) {
            pair.edit->disconnect(this);
        }
    }
}

bool CColorAdjustDlg::UpdateData(bool save)
{
    for (const Pair &pair : m_pairs) {
        if (save) {
            if (!Complete(pair, true)) {
                return false;
            }
            continue;
        }
        const QSignalBlocker blocker(pair.edit);
        const QString text = QString::number(*pair.member);
        if (pair.edit->text() != text) {
            pair.edit->setText(text);
        }
    }
    return true;
}

bool CColorAdjustDlg::Complete(const Pair &pair, bool tell)
{
    int typed;
    if (!ScanInteger(pair.edit->text(), typed)) {
        Refuse(pair, tell);
        return false;
    }
    *pair.member = std::clamp(typed, pair.slider->minimum(), pair.slider->maximum());
    {
        const QSignalBlocker blocker(pair.slider);
        pair.slider->setValue(*pair.member);
    }
    const QString text = QString::number(*pair.member);
    if (pair.edit->text() != text) {
        pair.edit->setText(text);
    }
    return true;
}

void CColorAdjustDlg::Refuse(const Pair &pair, bool tell)
{
    // The box and its slider go back first, so that the focus the message takes finds a number.
    {
        const QSignalBlocker blocker(pair.slider);
        pair.slider->setValue(*pair.member);
    }
    pair.edit->setText(QString::number(*pair.member));
    if (!tell || m_telling) {
        return;
    }
    m_telling = true;
    ShowMessage(this, tr("Please enter an integer."));
    m_telling = false;
    pair.edit->setFocus();
    pair.edit->selectAll();
}

// A slider's position reaches its box on every change and when the dialog first shows, so a
// clamped position always shows in the box; whatever was being typed there gives way.
void CColorAdjustDlg::OnSliderChanged(const Pair &pair)
{
    *pair.member = pair.slider->value();
    const QSignalBlocker blocker(pair.edit);
    pair.edit->setText(QString::number(*pair.member));
}

// While the user types, the slider follows every number, clamped by the slider alone; the box
// keeps the text as typed, a lone sign or nothing included, until the value is complete. Only
// text that can no longer become a number is refused at once.
void CColorAdjustDlg::OnTextEdited(const Pair &pair)
{
    const QString text = pair.edit->text();
    int typed, length;
    if (ScanInteger(text, typed, &length)) {
        if (length < text.size()) {
            pair.edit->setText(text.left(length)); // what follows the number goes at once
        }
        const QSignalBlocker blocker(pair.slider);
        pair.slider->setValue(typed);
    } else if (!IsUnfinishedNumber(text)) {
        Refuse(pair, true);
    }
}

// Enter or leaving the box completes a number. Unfinished text stays as it is: Cancel must not
// meet a message, and OK (which Enter also presses) refuses it.
void CColorAdjustDlg::OnEditingFinished(const Pair &pair)
{
    int typed;
    if (!m_telling && ScanInteger(pair.edit->text(), typed)) {
        Complete(pair, false);
    }
}

void CColorAdjustDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        for (const Pair &pair : m_pairs) {
            OnSliderChanged(pair);
        }
    }
}

// Every box is complete first, so that a refused box keeps the dialog open with nothing stored.
void CColorAdjustDlg::accept()
{
    if (!UpdateData(true)) {
        return;
    }
    settings::Hue = m_pairs[0].slider->value();
    settings::Saturation = m_pairs[1].slider->value();
    settings::Value = m_pairs[2].slider->value();
    QDialog::accept();
}

} // namespace ui
