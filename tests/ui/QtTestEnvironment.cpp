/*
 * Supplies the QApplication for the UI tests and helpers that act on windows opened later by the
 * code under test. OnNextModal and MessageCatcher each start an unparented 10 ms QTimer that polls
 * until a new modal widget or message box shows, then stops it, deletes it and handles that
 * window; both give up after 1000 ticks. A modal exec runs its own event loop, so the polling
 * keeps firing while the code under test is blocked inside it.
 */
#include "QtTestEnvironment.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

    // The QApplication lives in a global environment rather than in main(), so that listing the
    // tests at build time needs no display.
    class QtEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // Static, because QApplication keeps references to argc and argv for its whole
            // lifetime.
            static int argc = 1;
            static char name[] = "ui_tests";
            static char *argv[] = {name, nullptr};
            m_application = std::make_unique<QApplication>(argc, argv);
        }
        void TearDown() override { m_application.reset(); }

    private:
        std::unique_ptr<QApplication> m_application;
    };

    // Registered during static initialization; gtest takes ownership and calls SetUp before the
    // first test.
    [[maybe_unused]] ::testing::Environment *const kEnvironment =
        ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void OnNextModal(std::function<void(QWidget *)> handle)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    // A modal window already active at registration, possibly null, is never handed to the
    // handler.
    QWidget *before = QApplication::activeModalWidget();
    // The lambda is not mutable, so its counter lives behind a shared pointer that every copy of
    // the slot shares.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, before, handle, ticks] {
        if (++*ticks > 1000) { // nothing opened within ten seconds: give up
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != before && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            // The timer is stopped before the handler runs, so a handler that opens another modal
            // is not re-entered by this timer.
            handle(modal);
        }
    });
    timer->start();
}

QMessageBox *NewMessageBox(const std::vector<QPointer<QMessageBox>> &before)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible()
            && std::find(before.begin(), before.end(), box) == before.end()) {
            return box;
        }
    }
    return nullptr;
}

std::vector<QPointer<QMessageBox>> OpenMessageBoxes()
{
    std::vector<QPointer<QMessageBox>> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            boxes.emplace_back(box);
        }
    }
    return boxes;
}

MessageCatcher::MessageCatcher()
{
    // Modal or not: a summary that waits for nobody is caught as a box that waits is.
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(
        timer, &QTimer::timeout, timer, [this, timer, ticks, before = OpenMessageBoxes()] {
            QMessageBox *box = NewMessageBox(before);
            if (!box && ++*ticks <= 1000) {
                return;
            }
            timer->stop();
            timer->deleteLater();
            if (box) {
                seen = true;
                text = box->text();
                caption = box->windowTitle();
                // Accepting closes the box and ends its exec if it was modal.
                box->accept();
            }
        });
    timer->start();
}

bool MessageCatcher::Caught(int timeoutMs) const
{
    // qWaitFor processes events while it waits, which lets the polling timer fire.
    return QTest::qWaitFor([this] { return seen; }, timeoutMs);
}

void ClickCaptureButton(QWidget &dialog, QAbstractButton &button, int timeoutMs)
{
    QTest::mouseClick(&button, Qt::LeftButton);
    // The click must hide the dialog at once, before any events are processed.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, timeoutMs));
}

} // namespace testing_support
