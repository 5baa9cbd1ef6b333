#pragma once

// A small disk image of a file system that users' drives have (NTFS through
// ntfs-3g, exFAT through exfat-fuse, FAT through fusefat), made and mounted in
// a folder for as long as it is alive (FAT through the kernel's vfat too, where
// it has one), unmounted again when it goes. Where it
// cannot be made here (no FUSE, no loop devices, a tool missing, not root),
// ok() is false and why() says what stood in the way.

#include <QString>
#include <QTemporaryDir>

namespace mervak::test {

class ImageMount {
public:
    enum class Kind { Ntfs, Exfat, Fat, KernelFat };

    explicit ImageMount(Kind kind, qint64 bytes = 64 * 1024 * 1024);
    ~ImageMount();
    ImageMount(const ImageMount&) = delete;
    ImageMount& operator=(const ImageMount&) = delete;

    bool ok() const { return mounted_; }
    QString why() const { return why_; }
    // The mounted folder.
    QString root() const { return root_; }
    // Unmounts and mounts the image again; false (with why()) when it fails.
    bool remount();

private:
    bool mount();
    void unmount();

    Kind kind_;
    QTemporaryDir dir_;
    QString image_;
    QString root_;
    QString loop_; // the loop device the image is on, where the tool wants one
    bool mounted_ = false;
    QString why_;
};

} // namespace mervak::test
