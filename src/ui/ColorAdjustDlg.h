#pragma once

#include <QDialog>

class QLineEdit;
class QSlider;

namespace ui {

// Sets Hue, Saturation and Value with a slider and an edit box each, which follow each other.
// The settings change only when the user leaves with OK.
class CColorAdjustDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CColorAdjustDlg(QWidget *parent = nullptr);
    ~CColorAdjustDlg() override;

    // Copies the edit boxes into the members, each clamped into its slider's range and shown so
    // (save true; false when a box holds no integer, after telling the user and putting the
    // box's last value back), or the members into the boxes.
    bool UpdateData(bool save);

    int m_nHue;
    int m_nSaturation;
    int m_nValue;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Pair
    {
        QSlider *slider;
        QLineEdit *edit;
        int *member;
    };

    void OnSliderChanged(const Pair &pair);
    void OnTextEdited(const Pair &pair);
    void OnEditingFinished(const Pair &pair);
    // Takes a box's text as complete: a number becomes the value, clamped into the slider's
    // range; anything else puts the last value back, tells the user when `tell`, and gives false.
    bool Complete(const Pair &pair, bool tell);
    void Refuse(const Pair &pair, bool tell);

    Pair m_pairs[3] = {};
    bool m_shown = false;
    bool m_telling = false; // a message box is up: the focus it takes starts nothing
};

// Reads an integer as sscanf's "%d" does from the first 63 characters: white space, an optional
// sign, at least one digit; what follows is ignored. False when there is no integer. `length`,
// when given, receives how many characters the number took, white space and sign included.
bool ScanInteger(const QString &text, int &value, int *length = nullptr);

// Whether text typed into a box may still become a number: only white space and at most a sign.
bool IsUnfinishedNumber(const QString &text);

} // namespace ui
