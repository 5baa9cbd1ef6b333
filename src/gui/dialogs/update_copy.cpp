/*
 * Joins fixed pieces of text and the values handed in into the update dialog's sentences. Values
 * go in as they come, so each piece carries its own spaces and punctuation. The texts for links
 * are functions because they are built from the vendor's mailbox and web site.
 */
#include "gui/dialogs/update_copy.h"

namespace mervak::update_copy {

namespace {
// Starts with the full stop of the sentence before it and ends just before the version. A caller's
// text must therefore end without a full stop, and the version must follow directly: "(85.0 MB)" +
// this + "2.1.0" + FREE_UP reads "(85.0 MB). Nothing was installed, and Mervak 2.1.0 still works.
// Free up some space, then try again."
const QString STILL_WORKS = QStringLiteral(". Nothing was installed, and Mervak ");
const QString FREE_UP = QStringLiteral(" still works. Free up some space, then try again.");

// The download page as users see it: the web site without scheme, "/download".
QString download_page() {
    return web_site() + QStringLiteral("/download");
}
} // namespace

QString SUPPORT_LINK() {
    return QStringLiteral("Keeps happening? Email ") + support_mailbox();
}

// The accessible name leaves out the question of the visible text and keeps only what the link
// does.
QString SUPPORT_LINK_NAME() {
    return QStringLiteral("Email ") + support_mailbox();
}

QString SUPPORT_URL() {
    return QStringLiteral("mailto:") + support_mailbox();
}

QString DOWNLOAD_URL() {
    return QStringLiteral("https://") + download_page();
}

QString DOWNLOAD_LINK() {
    return QStringLiteral("Or download the update from ") + download_page();
}

QString DOWNLOAD_LINK_NAME() {
    return QStringLiteral("Download Mervak from ") + download_page();
}

QString available_heading(const QString& new_version) {
    return QStringLiteral("Mervak ") + new_version + QStringLiteral(" is available");
}

QString available_body(const QString& current, const QString& size) {
    return QStringLiteral("You have ") + current + QStringLiteral(". The update is ") + size + u'.';
}

QString whats_new_label(const QString& new_version) {
    // The capitals are part of the text, so whats_new_name() holds the same words in ordinary
    // case.
    return QStringLiteral("WHAT\u2019S NEW IN ") + new_version;
}

QString whats_new_name(const QString& new_version) {
    return QStringLiteral("What\u2019s new in ") + new_version;
}

QString waiting_for_one(const QString& tab) {
    return QStringLiteral("Wait for ") + tab + QStringLiteral(" to finish, then install.");
}

// The plural is fixed, so `count` must be two or more; a single running task goes through
// waiting_for_one(), which names its tab.
QString waiting_for_many(int count) {
    return QStringLiteral("Wait for the ") + QString::number(count) +
           QStringLiteral(" running tasks to finish, then install.");
}

QString task_finished(const QString& tab) {
    return tab + QStringLiteral(" has finished. You can install now.");
}

QString downloading_heading(const QString& new_version) {
    return QStringLiteral("Downloading Mervak ") + new_version;
}

QString downloading_body(const QString& current) {
    return QStringLiteral("If you cancel, nothing changes and Mervak ") + current +
           QStringLiteral(" keeps working.");
}

QString up_to_date_body(const QString& current) {
    return QStringLiteral("You have ") + current + QStringLiteral(", the latest version.");
}

// `done` and `total` arrive with their units: "12.0 MB" and "85.0 MB" give "The connection dropped
// at 12.0 MB of 85.0 MB", followed by the shared ending.
QString connection_dropped_body(const QString& done, const QString& total, const QString& current) {
    return QStringLiteral("The connection dropped at ") + done + QStringLiteral(" of ") + total +
           STILL_WORKS + current + QStringLiteral(" still works.");
}

QString no_space_body(const QString& drive, const QString& size, const QString& current) {
    return QStringLiteral("There isn\u2019t enough free space on drive ") + drive +
           QStringLiteral(" for the update (") + size + u')' + STILL_WORKS + current + FREE_UP;
}

QString no_space_in_folder_body(const QString& folder, const QString& size,
                                const QString& current) {
    // The folder may come shortened for the label or in full for the accessible name; the sentence
    // around it is the same for both.
    return QStringLiteral("There isn\u2019t enough free space in ") + folder +
           QStringLiteral(" for the update (") + size + u')' + STILL_WORKS + current + FREE_UP;
}

QString cannot_save_body(const QString& folder, const QString& current) {
    return QStringLiteral("Mervak couldn\u2019t save the update to ") + folder + STILL_WORKS +
           current + QStringLiteral(" still works.");
}

// Does not use STILL_WORKS, because this sentence must also say that the download was deleted
// without being opened.
QString unverified_body(const QString& current) {
    return QStringLiteral("The download didn\u2019t match the installer Mervak published, so it "
                          "was deleted without being opened. Nothing on this computer changed, "
                          "and Mervak ") +
           current + QStringLiteral(" still works.");
}

QString installer_failed_body(const QString& current) {
    return QStringLiteral("Windows didn\u2019t start it, so nothing was installed and Mervak ") +
           current +
           QStringLiteral(" still works. If Windows asks for permission when you try again, "
                          "choose Yes.");
}

} // namespace mervak::update_copy
