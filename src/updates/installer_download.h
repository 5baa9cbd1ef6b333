#pragma once

// Everything done with the installer file: the per-user updates folder and its
// emptying, one capped, streamed download with its digest check, the re-check
// of a kept installer, and its start through the shell.

#include "updates/manifest.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace mervak {

struct HeldUpdatesFolder;

inline constexpr qint64 DOWNLOAD_CHUNK_SIZE = 65536;
inline constexpr qint64 FREE_SPACE_MARGIN = 10485760; // 10 MiB beyond the installer's size
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{15000};

// Why a download stopped.
enum class FailureKind { NETWORK, NO_SPACE, CANNOT_SAVE, UNVERIFIED };

// A stopped download, as the update dialog words it.
struct DownloadFailure {
    FailureKind kind = FailureKind::NETWORK;
    qint64 done_bytes = 0;  // body bytes counted when it stopped (past the total when capped)
    qint64 total_bytes = 0; // the manifest's size
    QString drive;          // "C:", "\\server\share", or empty
    QString folder;         // the updates folder's full path
    friend bool operator==(const DownloadFailure&, const DownloadFailure&) = default;
};

const char* failure_kind_name(FailureKind kind);

// What one download ends with: cancelled (monostate), the verified installer's
// path, or why it stopped.
using DownloadOutcome = std::variant<std::monostate, QString, DownloadFailure>;

// The failure the steps of a download throw to stop it; never leaves run().
class DownloadAbortedError : public std::runtime_error {
public:
    explicit DownloadAbortedError(FailureKind kind)
        : std::runtime_error(failure_kind_name(kind)), kind_(kind) {}
    FailureKind kind() const { return kind_; }

private:
    FailureKind kind_;
};

// The per-user updates folder: "Mervak/Updates" in the local state folder.
// Computing it creates nothing.
QString updates_folder();

// The drive part of a folder's path as Windows splits it ("C:", a UNC share,
// or empty).
QString drive_part(const QString& folder);

// The installer's file name for a version: "Mervak-<version>-Setup.exe".
QString installer_file_name(const QString& version);

// Removes every entry of the updates folder, never following a link and never
// entering a junction; the folder stays. An updates folder that is itself a link
// or a junction, or that another instance holds locked, is left alone, with a
// log line. Never fails.
void clear_updates_folder();

// Starts the installer through the shell: only a file that this process
// verified, whose bytes still hash to what was verified, held so that nobody
// can write it until the shell has it, while its folder is still the one it was
// verified in. True when the shell accepted it.
bool launch_installer(const QString& path);

// True when the file's SHA-256 equals the manifest's; never fails. A match is
// remembered, so that launch_installer may start that file.
bool verify_installer(const QString& path, const UpdateManifest& manifest);

// One download attempt of the installer a manifest names; serves one run().
class InstallerDownload {
public:
    InstallerDownload(UpdateManifest manifest, std::function<bool()> is_cancelled,
                      std::function<void(qint64 done, qint64 total)> on_progress,
                      std::function<void()> on_verifying,
                      std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT);

    // The callbacks run on the calling thread, never after it returns. A failure
    // thrown by a callback is not caught here.
    DownloadOutcome run();

    QString folder() const { return folder_; }
    QString target() const { return target_; }

private:
    void check_free_space();
    // CANNOT_SAVE, with a log line, when the updates folder is a link or junction.
    void refuse_a_linked_folder() const;
    // Opens the Updates folder (never through a link) and takes its lock, so that
    // another instance never empties it meanwhile: CANNOT_SAVE when either fails.
    void hold_the_folder();
    bool stream_to_target();
    void verify_target();
    void delete_target();
    DownloadFailure failure(FailureKind kind) const;

    UpdateManifest manifest_;
    std::function<bool()> is_cancelled_;
    std::function<void(qint64, qint64)> on_progress_;
    std::function<void()> on_verifying_;
    std::chrono::milliseconds request_timeout_;
    QString folder_;
    QString target_;
    qint64 done_bytes_ = 0;
    // Held from the space check on; handed on with a verified installer.
    std::shared_ptr<HeldUpdatesFolder> held_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::DownloadFailure)
