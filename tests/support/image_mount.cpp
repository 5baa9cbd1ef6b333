/*
 * Creates an image file in a temporary folder, formats it and mounts it, using the system's
 * command-line tools. A check or command that fails ends the constructor with mounted_ false and
 * the cause in why_. Both mount() and unmount() choose their command by kind_, and remount() uses
 * the same image again, so what was written to it is still there.
 */
#include "support/image_mount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

namespace mervak::test {

namespace {

// Runs `program` to its end; empty when it succeeded, else what it said.
QString run(const QString& program, const QStringList& args, QString* out = nullptr) {
    if (QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
            .isEmpty()) {
        return program + QStringLiteral(" is not installed");
    }
    QProcess p;
    // Error output joins the normal output, so that a failure message holds what the tool
    // complained about.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        // After a minute the tool is killed, then waited for, so that the QProcess is not
        // destroyed while it still runs.
        p.kill();
        p.waitForFinished();
        return program + QStringLiteral(" did not end");
    }
    const QString said = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (out) {
        *out = said;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return program + u' ' + args.join(u' ') + QStringLiteral(": ") + said;
    }
    return {};
}

} // namespace

ImageMount::ImageMount(Kind kind, qint64 bytes) : kind_(kind) {
    if (::geteuid() != 0) {
        why_ = QStringLiteral("mounting a disk image needs root");
        return;
    }
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        why_ = QStringLiteral("no /dev/fuse here");
        return;
    }
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary folder");
        return;
    }
    image_ = dir_.filePath(QStringLiteral("disk.img"));
    root_ = dir_.filePath(QStringLiteral("mnt"));
    QDir().mkpath(root_);
    QFile img(image_);
    // The file gets its full length, 67108864 bytes by default, before the format tool reads the
    // size from it.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
        why_ = QStringLiteral("cannot make the image file");
        return;
    }
    img.close();
    QString failed;
    switch (kind_) {
    case Kind::Ntfs:
        // -F makes mkfs.ntfs accept a regular file in place of a block device.
        failed = run(QStringLiteral("mkfs.ntfs"), {"-F", "-q", image_});
        break;
    case Kind::Exfat:
        failed = run(QStringLiteral("mkfs.exfat"), {image_});
        break;
    case Kind::Fat:
    case Kind::KernelFat:
        failed = run(QStringLiteral("mkfs.vfat"), {image_});
        break;
    }
    if (!failed.isEmpty()) {
        why_ = failed;
        return;
    }
    if (kind_ == Kind::Exfat) {
        // exfat-fuse wants a block device.
        QString device;
        failed = run(QStringLiteral("losetup"), {"-f", "--show", image_}, &device);
        if (!failed.isEmpty()) {
            why_ = failed;
            return;
        }
        // Stored before mounting, so that the destructor detaches the device even when mount()
        // fails.
        loop_ = device;
    }
    mount();
}

bool ImageMount::mount() {
    QString failed;
    switch (kind_) {
    case Kind::Ntfs:
        failed = run(QStringLiteral("ntfs-3g"), {image_, root_});
        break;
    case Kind::Exfat:
        failed = run(QStringLiteral("mount.exfat-fuse"), {loop_, root_});
        break;
    case Kind::Fat:
        failed = run(QStringLiteral("fusefat"), {"-o", "rw+", image_, root_});
        break;
    case Kind::KernelFat:
        failed = run(QStringLiteral("mount"), {"-t", "vfat", "-o", "loop", image_, root_});
        break;
    }
    mounted_ = failed.isEmpty();
    // Empty after a success, which clears the reason of an earlier failure.
    why_ = failed;
    return mounted_;
}

void ImageMount::unmount() {
    if (mounted_) {
        if (kind_ == Kind::KernelFat) {
            run(QStringLiteral("umount"), {root_}); // the loop device goes with it
        } else if (!run(QStringLiteral("fusermount"), {"-u", root_}).isEmpty()) {
            // The lazy form detaches the folder even while something still has it open.
            run(QStringLiteral("umount"), {"-l", root_});
        }
        mounted_ = false;
    }
}

bool ImageMount::remount() {
    unmount();
    return mount();
}

ImageMount::~ImageMount() {
    // The order matters: the loop device is in use until the unmount, and dir_ deletes its folder
    // after this body, which must not reach into a mounted image.
    unmount();
    if (!loop_.isEmpty()) {
        run(QStringLiteral("losetup"), {"-d", loop_});
    }
}

} // namespace mervak::test
