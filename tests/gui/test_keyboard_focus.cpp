/*
 * Shows real widgets and checks that KeyboardOnlyButtonFocus changes a button's strong focus to
 * Tab focus while other widgets and policies stay as they are. One filter, made in initTestCase()
 * and owned by qApp, serves all tests. Most of them only show a widget and read its policy
 * afterwards, since the change is made when the widget is polished.
 */
#include "gui/keyboard_focus.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace mervak;

// Lets addColumn() and QFETCH carry a policy as a column type.
Q_DECLARE_METATYPE(Qt::FocusPolicy)

class TestKeyboardFocus : public QObject {
    Q_OBJECT
    KeyboardOnlyButtonFocus* filter_ = nullptr;

private Q_SLOTS:
    void initTestCase() {
        filter_ = new KeyboardOnlyButtonFocus(qApp);
        QCOMPARE(filter_->parent(), qApp);
    }

    void buttons_take_focus_by_tab_only() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* push = new QPushButton("Push");
        auto* check = new QCheckBox("Check");
        auto* radio = new QRadioButton("Radio");
        auto* edit = new QLineEdit;
        // The edit goes in first, so Tab from it leads to the push button.
        for (QWidget* w : std::initializer_list<QWidget*>{edit, push, check, radio}) {
            layout->addWidget(w);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(push->focusPolicy(), Qt::TabFocus);
        QCOMPARE(check->focusPolicy(), Qt::TabFocus);
        QCOMPARE(radio->focusPolicy(), Qt::TabFocus);
        QCOMPARE(edit->focusPolicy(), Qt::StrongFocus);

        // A click leaves the focus where it was; Tab brings it.
        window.activateWindow();
        // The edit needs the focus before the click, or there would be nothing for the click to
        // take away.
        edit->setFocus();
        QTest::mouseClick(push, Qt::LeftButton);
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(!push->hasFocus());
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(push->hasFocus());
        QTest::mouseClick(edit, Qt::LeftButton);
        QTRY_VERIFY(edit->hasFocus());
    }

    void other_policies_are_left_alone_data() {
        QTest::addColumn<Qt::FocusPolicy>("policy");
        QTest::newRow("none") << Qt::NoFocus;
        QTest::newRow("click") << Qt::ClickFocus;
        QTest::newRow("tab") << Qt::TabFocus;
        QTest::newRow("wheel") << Qt::WheelFocus;
    }
    void other_policies_are_left_alone() {
        QFETCH(Qt::FocusPolicy, policy);
        QToolButton button;
        // Set before the first show, so the filter meets this policy when the button is polished.
        button.setFocusPolicy(policy);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.focusPolicy(), policy);
    }

    void a_policy_set_after_polish_stays() {
        QPushButton button("Later");
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        button.setFocusPolicy(Qt::StrongFocus);
        // A widget is polished once, before its first show, so showing it again does not bring the
        // filter back.
        button.hide();
        button.show();
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
    }

    void no_event_is_consumed() {
        QPushButton button;
        QEvent polish(QEvent::Polish);
        // Returning true would keep the event from the button.
        QVERIFY(!filter_->eventFilter(&button, &polish));
        QEvent other(QEvent::FocusIn);
        QVERIFY(!filter_->eventFilter(&button, &other));
    }
};

QTEST_MAIN(TestKeyboardFocus)
#include "test_keyboard_focus.moc"
