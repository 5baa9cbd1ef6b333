#pragma once

// "About Mervak": the wordmark, the version and its security-support line, what
// the program does, and a link to the web site (with a line saying where to go
// when the browser does not open).

#include "gui/dialogs/base.h"

#include <QStringList>

class QPushButton;

namespace mervak {

class LinkFallbackLine;

// The feature list, in the order shown.
QStringList about_features();

class AboutDialog : public MervakDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QPushButton* site_link() const { return site_link_; }
    QPushButton* close_action() const { return close_; }
    LinkFallbackLine* link_fallback() const { return link_fallback_; }

private:
    void on_site_link();

    QPushButton* site_link_ = nullptr;
    QPushButton* close_ = nullptr;
    LinkFallbackLine* link_fallback_ = nullptr;
};

// The Help menu's "About": a new dialog on `parent`, run modally, released when
// it has closed.
void open_about(QWidget* parent);

} // namespace mervak
