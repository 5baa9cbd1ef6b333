#pragma once

// Written path forms, without touching the disk. Two rule sets: Windows (either
// separator, drives and UNC shares, letter case ignored) and POSIX ('/' only,
// case-sensitive). Production uses the build platform's set; tests call both.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string_view>

namespace mervak {

enum class PathStyle { Windows, Posix };

class PathRules {
public:
    explicit constexpr PathRules(PathStyle style) : style_(style) {}

    static const PathRules& windows();
    static const PathRules& posix();
    static const PathRules& native();

    PathStyle style() const { return style_; }
    QChar separator() const { return style_ == PathStyle::Windows ? u'\\' : u'/'; }
    bool is_separator(QChar c) const {
        return c == u'/' || (style_ == PathStyle::Windows && c == u'\\');
    }

    // The drive part ("C:", "\\server\share") and the rest; empty drive on POSIX.
    QString split_drive(const QString& path, QString* rest = nullptr) const;

    // The walker's written form: one separator kind, repeated separators and "."
    // parts removed, no trailing separator but the root's; ".." parts kept.
    QString normal_form(const QString& path) const;

    // Lexically normalised: as normal_form, and each ".." removes the part before it
    // (a ".." right after the root is dropped alone). Letter case is kept.
    QString normalized(const QString& path) const;

    // `dir` (in normal form) joined with one entry name, no doubled separator.
    QString join(const QString& dir, const QString& name) const;

    // The last part of the path ("" for a root or a bare drive).
    QString name(const QString& path) const;

    // The parent folder's text; a root stays itself, a bare name gives ".".
    QString parent(const QString& path) const;

    // One key for every written form of one path (no disk access, no links followed).
    QString identity_key(const QString& path) const;

    // The text as compared where the system ignores letter case; unchanged on POSIX.
    QString comparison_key(const QString& path) const;

    // The parts after the drive and root, in normal form.
    QStringList parts(const QString& path) const;

private:
    struct Split {
        QString drive;
        bool rooted = false;
        QStringList parts;
    };
    Split split(const QString& path, bool fold_dot_dot) const;
    QString assemble(const Split& s) const;

    PathStyle style_;
};

// Conversions between Qt texts and the platform layer's paths. Decoding keeps a
// leading U+FEFF: it is part of a name, not a byte-order mark.
std::filesystem::path to_native_path(const QString& text);
QString from_native_path(const std::filesystem::path& p);
QString from_native_name(std::string_view name);
bool is_valid_utf8(std::string_view bytes);

// The text of UTF-8 bytes, every character kept (QString::fromUtf8 drops a
// leading U+FEFF, which turns "\uFEFFa.txt" into its sibling "a.txt").
QString decode_utf8(std::string_view bytes);

// A name that one folder entry can carry: not empty, not "." or "..", no
// separator. Anything else would name another place than the entry itself.
bool is_entry_name(const QString& name, const PathRules& rules = PathRules::native());

} // namespace mervak
