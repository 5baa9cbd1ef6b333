// The test helper that answers modal dialogs: it must answer every showing once,
// in queue order, and record what the dialog showed.

#include "support/gui/modal_answerer.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using mervak::test::ModalAnswerer;

namespace {

struct Box {
    QDialog dialog;
    Box(const QString& text) {
        dialog.setWindowTitle(QStringLiteral("Box"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(text));
        auto* yes = new QPushButton(QStringLiteral("&Yes"));
        auto* no = new QPushButton(QStringLiteral("No"));
        layout->addWidget(yes);
        layout->addWidget(no);
        QObject::connect(yes, &QPushButton::clicked, &dialog, &QDialog::accept);
        QObject::connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
};

} // namespace

class TestModalAnswerer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_in_queue_order_and_records() {
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Yes")))
            .then(ModalAnswerer::click(QStringLiteral("No")));
        Box box(QStringLiteral("Move these?"));
        QCOMPARE(box.dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(box.dialog.exec(), int(QDialog::Rejected)); // same object, shown again
        QCOMPARE(box.dialog.exec(), int(QDialog::Rejected)); // the fallback
        QCOMPARE(answerer.count(), 3);
        QCOMPARE(answerer.last().title, QStringLiteral("Box"));
        QVERIFY(answerer.last().contains(QStringLiteral("Move these")));
        QCOMPARE(answerer.last().buttons,
                 (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    }

    // A dialog opened without a loop of its own (window-modal, as the tabs open
    // their choosers) is found and answered as well; it counts once answered,
    // so that what a test reads after the count is what the answer left.
    void answers_a_dialog_opened_without_its_own_loop() {
        QWidget window;
        window.show();
        ModalAnswerer answerer;
        bool answered_when_counted = false;
        answerer.then(ModalAnswerer::click(QStringLiteral("Yes")));
        auto* dialog = new QDialog(&window);
        dialog->setWindowTitle(QStringLiteral("Box"));
        auto* layout = new QVBoxLayout(dialog);
        auto* yes = new QPushButton(QStringLiteral("&Yes"));
        layout->addWidget(yes);
        QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
        int result = -1;
        connect(dialog, &QDialog::finished, &window, [&result](int r) { result = r; });
        dialog->open();
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTRY_COMPARE(answerer.count(), 1);
        answered_when_counted = result != -1;
        QVERIFY(answered_when_counted);
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(answerer.last().title, QStringLiteral("Box"));
        QVERIFY(answerer.last().parent == &window);
    }

    void answers_popup_menus_only_when_asked() {
        QMenu menu;
        menu.addAction(QStringLiteral("&Open"));
        QAction* copy = menu.addAction(QStringLiteral("Copy"));
        ModalAnswerer answerer;
        answerer.answer_popups().then(ModalAnswerer::choose(QStringLiteral("Copy")));
        QCOMPARE(menu.exec(QPoint(10, 10)), copy);
        QCOMPARE(menu.exec(QPoint(10, 10)), nullptr); // the fallback closes it
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.last().buttons,
                 (QStringList{QStringLiteral("Open"), QStringLiteral("Copy")}));
    }
};

QTEST_MAIN(TestModalAnswerer)
#include "test_modal_answerer.moc"
