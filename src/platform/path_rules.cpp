#include "platform/path_rules.h"

#include <QStringDecoder>

namespace mervak {

const PathRules& PathRules::windows() {
    static const PathRules rules(PathStyle::Windows);
    return rules;
}

const PathRules& PathRules::posix() {
    static const PathRules rules(PathStyle::Posix);
    return rules;
}

const PathRules& PathRules::native() {
#ifdef _WIN32
    return windows();
#else
    return posix();
#endif
}

QString PathRules::split_drive(const QString& path, QString* rest) const {
    QString drive;
    if (style_ == PathStyle::Windows) {
        const qsizetype n = path.size();
        if (n >= 2 && is_separator(path[0]) && is_separator(path[1])) {
            // UNC share (or a device prefix such as \\?\): the server and the share.
            qsizetype i = 2;
            while (i < n && !is_separator(path[i])) {
                ++i;
            }
            if (i < n) {
                qsizetype j = i + 1;
                while (j < n && !is_separator(path[j])) {
                    ++j;
                }
                drive = path.left(j);
            } else {
                drive = path;
            }
        } else if (n >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 128) {
            drive = path.left(2);
        }
        drive.replace(u'/', u'\\');
    }
    if (rest) {
        *rest = path.mid(drive.size());
    }
    return drive;
}

PathRules::Split PathRules::split(const QString& path, bool fold_dot_dot) const {
    Split s;
    QString rest;
    s.drive = split_drive(path, &rest);
    qsizetype i = 0;
    const qsizetype n = rest.size();
    if (n > 0 && is_separator(rest[0])) {
        s.rooted = true;
    }
    while (i < n) {
        while (i < n && is_separator(rest[i])) {
            ++i;
        }
        qsizetype start = i;
        while (i < n && !is_separator(rest[i])) {
            ++i;
        }
        if (i == start) {
            continue;
        }
        const QStringView part = QStringView(rest).mid(start, i - start);
        if (part == u".") {
            continue;
        }
        if (fold_dot_dot && part == u"..") {
            if (!s.parts.isEmpty() && s.parts.last() != u"..") {
                s.parts.removeLast();
                continue;
            }
            if (s.parts.isEmpty() && s.rooted) {
                continue; // ".." at the root stays at the root
            }
        }
        s.parts.append(part.toString());
    }
    return s;
}

QString PathRules::assemble(const Split& s) const {
    QString out = s.drive;
    if (s.rooted) {
        out += separator();
    }
    out += s.parts.join(separator());
    if (out.isEmpty()) {
        out = QStringLiteral(".");
    }
    return out;
}

QString PathRules::normal_form(const QString& path) const {
    return assemble(split(path, false));
}

QString PathRules::normalized(const QString& path) const {
    return assemble(split(path, true));
}

QString PathRules::join(const QString& dir, const QString& name) const {
    if (dir.isEmpty() || dir == u".") {
        return name;
    }
    const QChar last = dir.back();
    if (is_separator(last)) {
        return dir + name;
    }
    if (style_ == PathStyle::Windows && dir.size() == 2 && last == u':') {
        return dir + name; // "C:" + "x" is relative to that drive's current folder
    }
    // Built to its exact size: a walk keeps one such text per listed file.
    QString out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir).append(separator()).append(name);
    return out;
}

QString PathRules::name(const QString& path) const {
    const Split s = split(path, false);
    return s.parts.isEmpty() ? QString() : s.parts.last();
}

QString PathRules::parent(const QString& path) const {
    Split s = split(path, false);
    if (s.parts.isEmpty()) {
        return assemble(s);
    }
    s.parts.removeLast();
    return assemble(s);
}

QStringList PathRules::parts(const QString& path) const {
    return split(path, false).parts;
}

QString PathRules::identity_key(const QString& path) const {
    const Split s = split(path, true);
    QString out = assemble(s);
    if (style_ == PathStyle::Windows) {
        // A bare share gets its root, so "\\server\share" and "\\server\share\" agree.
        if (s.drive.startsWith(QStringLiteral("\\\\")) && !s.rooted && s.parts.isEmpty()) {
            out = s.drive + u'\\';
        }
        out = out.toLower();
    }
    return out;
}

QString PathRules::comparison_key(const QString& path) const {
    return style_ == PathStyle::Windows ? path.toLower() : path;
}

std::filesystem::path to_native_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(text.toStdString());
#endif
}

QString from_native_path(const std::filesystem::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return decode_utf8(p.native());
#endif
}

QString from_native_name(std::string_view name) {
    return decode_utf8(name);
}

QString decode_utf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

bool is_entry_name(const QString& name, const PathRules& rules) {
    if (name.isEmpty() || name == u"." || name == u"..") {
        return false;
    }
    for (QChar c : name) {
        if (rules.is_separator(c)) {
            return false;
        }
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

} // namespace mervak
