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
