#pragma once

// The C library's numbers in a German locale ("1,5") for as long as it is alive,
// as Qt sets them up for a user whose environment asks for one. The locale is
// compiled into a temporary folder with localedef, since test machines rarely
// have it installed; `active()` is false where that cannot be done.

#include <QByteArray>
#include <QTemporaryDir>

#include <string>

namespace mervak::test {

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    QTemporaryDir dir_;
    QByteArray kept_path_;
    bool had_path_ = false;
    std::string kept_locale_;
    bool active_ = false;
};

} // namespace mervak::test
