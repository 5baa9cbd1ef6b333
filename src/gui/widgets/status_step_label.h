#pragma once

// The status bar's step label: what the program is doing now, right-aligned,
// plain text. It keeps the whole step and shows it shortened to its width: in
// the middle, so a long path keeps the tab's name in front and the file name at
// the end, or at the right for a stopping text, whose tail matters least.

#include <QLabel>
#include <QString>

namespace mervak {

// What a run's strip and the status bar read once Cancel is pressed, until the
// worker has stopped. The label below keeps a step ending in it whole at its start.
inline const QString STOPPING =
    QStringLiteral("Stopping \u2014 waiting for the current file to finish\u2026");

class StatusStepLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusStepLabel(QWidget* parent = nullptr);

    void set_step(const QString& text);
    // The whole step last given, never shortened.
    QString step() const { return step_; }

    // Width 0: a long step is shortened, it never holds the window wide.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString step_;
};

} // namespace mervak
