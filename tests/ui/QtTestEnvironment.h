#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QString>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace testing_support {

// Runs `handle` on the next modal window that opens (a message box, a dialog), from the event
// loop of that window; `handle` should close it.
void OnNextModal(std::function<void(QWidget *)> handle);

// Clicks `button`, a capture button of `dialog`, which hides the dialog for the capture, and waits
// up to `timeoutMs` until the dialog shows again.
void ClickCaptureButton(QWidget &dialog, QAbstractButton &button, int timeoutMs);

// The message boxes open now, modal or not.
std::vector<QPointer<QMessageBox>> OpenMessageBoxes();
// A message box open now that is not among `before`, or nullptr.
QMessageBox *NewMessageBox(const std::vector<QPointer<QMessageBox>> &before);

// The text of the next message box, modal or not, which is closed with OK; empty when none opened
// within ten seconds.
struct MessageCatcher
{
    MessageCatcher();
    // Waits until the box has been caught; false when none opened within `timeoutMs`.
    bool Caught(int timeoutMs = 10000) const;
    QString text;
    QString caption;
    bool seen = false;
};

} // namespace testing_support
