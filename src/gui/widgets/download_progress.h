#pragma once

// The update download's progress: the shimmer bar with one line of captions
// under it, a status on the left ("12.3 MB of 45.6 MB") and a short figure on
// the right ("27%"). It places texts and keeps the bar's value when the
// shimmer starts; the update dialog decides what it says.

#include <QString>
#include <QWidget>

class QLabel;

namespace mervak {

class ShimmerBar;

class DownloadProgress : public QWidget {
    Q_OBJECT
public:
    // `accessible_name` names the bar for screen readers.
    explicit DownloadProgress(const QString& accessible_name, QWidget* parent = nullptr);

    ShimmerBar* bar() const { return bar_; }
    QLabel* status() const { return status_; }
    QLabel* meta() const { return meta_; }

    // The bar shows `percent` clamped to 0..100; the captions show the texts
    // as given, and the bar's description joins them with a middle dot.
    void show_progress(int percent, const QString& status, const QString& meta);
    // Starts the shimmer without changing the shown value; a running sweep
    // goes on unchanged.
    void start_sweep();
    // Stops the shimmer; value and captions stay.
    void stop_sweep();

private:
    ShimmerBar* bar_;
    QLabel* status_;
    QLabel* meta_;
};

} // namespace mervak
