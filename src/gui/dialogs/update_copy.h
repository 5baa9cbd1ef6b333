#pragma once

// Every fixed text of the update dialog. Text functions put the values of the
// moment, already formatted by the dialog, into fixed sentences; none formats,
// groups or pluralises anything itself.

#include "gui/settings.h"

#include <QString>

namespace mervak::update_copy {

inline const QString TITLE = QStringLiteral("Update Mervak");
inline const QString NOT_NOW = QStringLiteral("Not now");
inline const QString INSTALL_NOW = QStringLiteral("Install now");
inline const QString CANCEL = QStringLiteral("Cancel");
inline const QString CLOSE = QStringLiteral("Close");
inline const QString TRY_AGAIN = QStringLiteral("Try again");
inline const QString CHECKING_BODY = QStringLiteral("Checking for updates\u2026");
inline const QString CHECKING_PROGRESS = QStringLiteral("Checking\u2026");
inline const QString VERIFYING_HEADING = QStringLiteral("Checking the download");
inline const QString VERIFYING_BODY =
    QStringLiteral("Making sure it\u2019s the installer Mervak published.");
inline const QString CLOSING_HEADING = QStringLiteral("Opening the installer");
inline const QString CLOSING_BODY = QStringLiteral(
    "Mervak closes now so the installer can replace it. Your settings stay as they are.");
inline const QString UP_TO_DATE_HEADING = QStringLiteral("Mervak is up to date");
inline const QString CHECK_FAILED_HEADING = QStringLiteral("Couldn\u2019t check for updates");
inline const QString CHECK_FAILED_BODY =
    QStringLiteral("Check your connection and try again. Mervak keeps working as it is.");
inline const QString DOWNLOAD_STOPPED_HEADING = QStringLiteral("The download stopped");
inline const QString UNVERIFIED_HEADING = QStringLiteral("The update wasn\u2019t installed");
// The support and download links, made of fixed words and the vendor's
// addresses ("vendor/support_mailbox", "vendor/web_site"), read at each call as
// the About dialog reads them.
QString SUPPORT_LINK();
QString SUPPORT_LINK_NAME();
QString SUPPORT_URL();
inline const QString INSTALLER_FAILED_HEADING = QStringLiteral("The installer didn\u2019t open");
QString DOWNLOAD_URL();
QString DOWNLOAD_LINK();
QString DOWNLOAD_LINK_NAME();
inline const QString PROGRESS_NAME = QStringLiteral("Download progress");
inline const QString INSTALL_LINE =
    QStringLiteral("Install now closes Mervak and opens the installer.");

QString available_heading(const QString& new_version);
QString available_body(const QString& current, const QString& size);
QString whats_new_label(const QString& new_version);
QString whats_new_name(const QString& new_version);
QString waiting_for_one(const QString& tab);
QString waiting_for_many(int count);
QString task_finished(const QString& tab);
QString downloading_heading(const QString& new_version);
QString downloading_body(const QString& current);
QString up_to_date_body(const QString& current);
QString connection_dropped_body(const QString& done, const QString& total, const QString& current);
QString no_space_body(const QString& drive, const QString& size, const QString& current);
// The same for a folder on no drive (as every folder is on Linux): the folder
// takes the drive's place.
QString no_space_in_folder_body(const QString& folder, const QString& size, const QString& current);
QString cannot_save_body(const QString& folder, const QString& current);
QString unverified_body(const QString& current);
QString installer_failed_body(const QString& current);

} // namespace mervak::update_copy
