#pragma once

// The vendor's links that the About, Preferences and Request-a-Feature dialogs
// offer, built from the address settings when a dialog is built, and the way
// every one of these dialogs is opened and let go again.

#include <QList>
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace mervak {

// One link of a dialog: the caption of its button, the address handed to the
// desktop, and the sentence shown when that address does not open.
struct HelpLink {
    QString label;
    QString url;
    QString fallback;
};

// "https://" + `address`; falls back to "Couldn't open your browser. Go to
// <address>." (the address as stored, without the scheme).
HelpLink web_link(const QString& label, const QString& address);

// "Couldn't open your browser. Go to " + `address` + ".".
QString no_browser_text(const QString& address);

// "https://" + the web site.
QString site_url();

// "mailto:" + `address` (as given), then "?subject=" + `subject` percent-encoded
// as UTF-8 (letters, digits and "-._~/" stay) when there is a subject.
QString mail_link(const QString& address, const QString& subject = QString());

// The web site, its privacy and terms pages, then a mail to support.
QList<HelpLink> help_links();

// A section heading ("sectionLabel", in the section label font role).
QLabel* section_label(const QString& text);

class MervakDialog;

// A column spaced as the dialog's body, added to the body inside a scroll area
// that is as tall as the column: the dialog's contents go here, so that a
// dialog capped by a low screen scrolls them and keeps its footer in view.
QVBoxLayout* add_scrolling_column(MervakDialog* dialog);

// After a line of `dialog` was shown or hidden: runs the pending layout passes
// (hiding a widget only asks for them, so the outer layouts still hold the old
// sizes), fits the dialog's height to its content again, and scrolls until
// `line`, if it shows, is in view.
void refit_around(MervakDialog* dialog, QWidget* line);

// Runs `dialog` modally and releases it once it has closed, however it closed:
// every opening builds a new dialog, and none piles up on its parent.
void exec_and_release(QDialog* dialog);

} // namespace mervak
