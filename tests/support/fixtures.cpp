/*
 * Gives tests real files to work on, ways to make the system fail, and ways to see what a worker
 * did. FakeFileSystem installs itself as the process's file system; a call looks its path up in
 * the tables the test filled, answers with the errno found there, and otherwise goes on to the
 * real system. The log captures share one message handler and one list of records behind a mutex.
 * A SignalLog has to be connected before the worker starts, and is read after run_to_end or
 * run_to_end_within has seen the thread end.
 */
#include "support/fixtures.h"

#include "gui/workers/base_worker.h"
#include "platform/folder_handle.h"
#include "platform/path_rules.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mervak::test {

TempTree::TempTree() {
    // The canonical form, so that resolved roots and listed paths agree.
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
}

// An empty `rel` gives the root without a trailing slash, so the result still compares equal to
// root().
QString TempTree::path(const QString& rel) const {
    return rel.isEmpty() ? root_ : root_ + u'/' + rel;
}

// Missing parent folders are made first and an existing file is emptied. The path is returned even
// when the file could not be opened, so a test that depends on the content has to check it.
QString TempTree::write(const QString& rel, const QByteArray& bytes) {
    const QString p = path(rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
    return p;
}

QString TempTree::write_size(const QString& rel, qint64 size, char fill) {
    return write(rel, QByteArray(static_cast<qsizetype>(size), fill));
}

QString TempTree::write_sparse(const QString& rel, qint64 size, const QByteArray& head) {
    const QString p = write(rel, head);
    // Growing the file leaves a hole that reads as zeros: a 4-byte head with size 1000 is followed
    // by 996 zero bytes. A size smaller than the head cuts the head off.
    QFile(p).resize(size);
    return p;
}

QString TempTree::mkdir(const QString& rel) {
    const QString p = path(rel);
    QDir().mkpath(p);
    return p;
}

QString TempTree::symlink(const QString& target, const QString& rel) {
    const QString p = path(rel);
    QDir().mkpath(QFileInfo(p).path());
    // The target need not exist, which is how a test gets a dangling link.
    QFile::link(target, p);
    return p;
}

QByteArray TempTree::read(const QString& rel) const {
    QFile f(path(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TempTree::exists(const QString& rel) const {
    // QFileInfo::exists follows links and answers false for a dangling one; the second test counts
    // such a link as present.
    return QFileInfo::exists(path(rel)) || QFileInfo(path(rel)).isSymLink();
}

namespace {
// rchar counts the bytes that read calls returned, including those served from the page cache, so
// it measures what the code asked for and not disk traffic. The count is cumulative: take it
// before and after a step and compare the two.
qint64 rchar_of(const QString& io_path) {
    QFile io(io_path);
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            // Six is the length of "rchar:", so "rchar: 4292" leaves " 4292", which trims to 4292.
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}
} // namespace

qint64 bytes_read_so_far() {
    return rchar_of(QStringLiteral("/proc/self/io"));
}

qint64 bytes_read_by_this_thread() {
    // The kernel resolves thread-self to whichever thread opens the file, so this has to be called
    // on the very thread whose reads are being measured.
    return rchar_of(QStringLiteral("/proc/thread-self/io"));
}

QMap<QString, QString> TempTree::snapshot(const QString& rel) const {
    const QString top = rel.isEmpty() ? root_ : path(rel);
    QMap<QString, QString> out;
    // Links to folders are listed but not entered, since FollowSymlinks is not given; the Hidden
    // and System flags bring in dot files and dangling links too.
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(top);
    while (it.hasNext()) {
        const QString p = it.next();
        struct stat st {};
        // lstat describes a link itself, so a link to a folder does not count as a folder and its
        // own time is recorded. An entry that vanished since it was listed is left out.
        if (::lstat(p.toUtf8().constData(), &st) != 0) {
            continue;
        }
        const QString key = base.relativeFilePath(p);
        if (S_ISDIR(st.st_mode)) {
            out.insert(key, QStringLiteral("<folder>"));
            continue;
        }
        QFile f(p);
        // Opening follows a link, so a link to a file contributes its target's bytes. A file that
        // cannot be opened looks the same as an empty one, apart from its time.
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        // A file holding "hi", modified at 12 s and 5 ns, gives "6869 12.5". The nanoseconds are
        // not padded, so the part after the dot is a whole number and not a decimal fraction.
        out.insert(key, QString::fromLatin1(bytes.toHex()) + u' ' +
                            QString::number(st.st_mtim.tv_sec) + u'.' +
                            QString::number(st.st_mtim.tv_nsec));
    }
    return out;
}

namespace {
// Guards the records, the filters and the capture count below. They are globals because Qt's
// message handler is a plain function that can carry no object, and messages arrive from several
// threads.
QMutex g_log_mutex;
QList<LogRecord> g_records;
QtMessageHandler g_previous = nullptr;
int g_captures = 0;
QList<LogCapture::HeldBack> g_held_back; // one per capture alive; captures nest

void capture_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    bool passes = true;
    {
        QMutexLocker lock(&g_log_mutex);
        g_records.append({QString::fromUtf8(ctx.category ? ctx.category : ""), type, msg});
        // The filters run while the mutex is held, and it is not recursive: a filter that logs or
        // asks a LogCapture for its records would deadlock. One filter that accepts the line is
        // enough to hold it back.
        for (const LogCapture::HeldBack& held_back : std::as_const(g_held_back)) {
            if (held_back && held_back(g_records.last())) {
                passes = false;
                break;
            }
        }
    }
    // The earlier handler runs after the lock is released, so a slow handler does not keep other
    // threads from recording.
    if (passes && g_previous) {
        g_previous(type, ctx, msg);
    }
}
} // namespace

LogCapture::LogCapture() : LogCapture(HeldBack()) {}

LogCapture::LogCapture(HeldBack held_back) {
    QMutexLocker lock(&g_log_mutex);
    // All captures share one list, so starting a nested capture also drops the lines the outer one
    // had gathered.
    g_records.clear();
    g_held_back.append(std::move(held_back));
    // Only the first capture installs the handler. A second installation would store
    // capture_handler as its own predecessor, and each message would then call it without end.
    if (g_captures++ == 0) {
        g_previous = qInstallMessageHandler(capture_handler);
    }
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&g_log_mutex);
    // This removes the newest filter, so nested captures must end in the reverse order of their
    // creation, as local variables do.
    g_held_back.removeLast();
    if (--g_captures == 0) {
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
    }
}

QList<LogRecord> LogCapture::records() const {
    QMutexLocker lock(&g_log_mutex);
    // The caller gets its own copy, so it can go through the records while other threads keep
    // logging.
    return g_records;
}

QStringList LogCapture::messages() const {
    QStringList out;
    for (const auto& r : records()) {
        out << r.message;
    }
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    return count(fragment) > 0;
}

bool carries_trace(const QString& message) {
    // The text must follow a line break and exactly two spaces: "Move failed\n  OsError: gone"
    // matches, but the same line indented by four spaces does not, because a name has to start
    // with a letter or underscore.
    static const QRegularExpression trace(QStringLiteral("\n  [A-Za-z_][A-Za-z0-9_:<>, ]*: "));
    return trace.match(message).hasMatch();
}

bool LogCapture::contains_trace(const QString& fragment) const {
    for (const auto& r : records()) {
        // Fragment and trace must be in the same message. An empty fragment is contained in every
        // message, so then any trace counts.
        if (r.message.contains(fragment) && carries_trace(r.message)) {
            return true;
        }
    }
    return false;
}

int LogCapture::count(const QString& fragment) const {
    int n = 0;
    for (const auto& r : records()) {
        if (r.message.contains(fragment)) {
            ++n;
        }
    }
    return n;
}

FakeFileSystem::FakeFileSystem() : ForwardingFileSystem(platform::native_file_system()) {
    platform::set_file_system_for_testing(this);
}

FakeFileSystem::~FakeFileSystem() {
    platform::set_file_system_for_testing(nullptr);
}

// Read by names only, so that every status is asked of this fake.
std::size_t FakeFileSystem::list(const platform::path& dir,
                                 const platform::ListingOptions& options) {
    const QString key = from_native_path(dir);
    if (auto it = list_errors.constFind(key); it != list_errors.constEnd()) {
        throw OsError(*it, dir);
    }
    // The options are held back until hand_out, so that they apply to the entries as arranged
    // below and not to the real listing.
    auto entries = inner().listing(dir);
    arrange(key, entries);
    return hand_out(std::move(entries), options);
}

// A folder with a fixed order lists just the names given there: for a, b and c on disk, the order
// "c", "a" yields c and a and drops b. A name that is not on disk yields nothing.
void FakeFileSystem::arrange(const QString& key, std::vector<platform::DirEntry>& entries) const {
    if (auto it = listing_order.constFind(key); it != listing_order.constEnd()) {
        std::vector<platform::DirEntry> ordered;
        for (const QString& name : *it) {
            for (auto& e : entries) {
                if (from_native_name(e.name) == name) {
                    // The entry is copied rather than moved, so that a name given twice is found
                    // whole the second time as well.
                    ordered.push_back(e);
                }
            }
        }
        entries = std::move(ordered);
    }
    for (auto& e : entries) {
        const QString p = from_native_path(e.full_path);
        if (entries_without_flags.contains(p)) {
            e.has_listing_flags = false;
        }
        // Both marks are overwritten, not merged: an entry that is missing from the sets loses
        // whatever mark the real listing gave it.
        e.hidden = hidden.contains(p);
        e.junction = junctions.contains(p);
    }
}

namespace {
bool below(const QString& path, const QString& folder) {
    // The added slash keeps siblings apart: below "/t/a" lies "/t/a/x", but neither "/t/ab" nor
    // "/t/a" itself. An empty folder has nothing below it.
    return !folder.isEmpty() && path.startsWith(folder + u'/');
}
} // namespace

bool FakeFileSystem::before_status(const QString& key, std::error_code& ec) noexcept {
    {
        static QMutex counting; // listings may ask from several threads
        QMutexLocker lock(&counting);
        // Counting comes before the injected failures, so a status that fails is counted too. The
        // lock covers just the two counters; the error tables are read without it and must not
        // change while other threads ask.
        ++status_calls;
        ++probes[key];
    }
    // Only the flag is atomic. The folder's name has to be set before the flag is turned on, and
    // left alone while it is on.
    if (unreadable_folder_on.load() && below(key, unreadable_folder)) {
        ec.assign(EACCES, std::system_category());
        return false;
    }
    if (auto it = status_errors.constFind(key); it != status_errors.constEnd()) {
        ec.assign(*it, std::system_category());
        return false;
    }
    return true;
}

bool FakeFileSystem::adjust_status(const QString& key, bool found, platform::Status& out,
                                   std::error_code&) noexcept {
    // A failed status keeps the error code that the real call set, and `out` gets no marks.
    if (!found) {
        return false;
    }
    out.hidden = hidden.contains(key);
    out.junction = junctions.contains(key);
    if (auto it = devices.constFind(key); it != devices.constEnd()) {
        out.device = *it;
    }
    return true;
}

bool FakeFileSystem::status(const platform::path& p, bool follow, platform::Status& out,
                            std::error_code& ec) noexcept {
    const QString key = from_native_path(p);
    if (!before_status(key, ec)) {
        return false;
    }
    // The real status runs while the arguments are evaluated, so `out` is already filled when
    // adjust_status puts the marks and the device on top.
    return adjust_status(key, inner().status(p, follow, out, ec), out, ec);
}

platform::path FakeFileSystem::resolve(const platform::path& p) {
    // Calls that are about to fail are counted as well.
    ++resolve_calls;
    if (auto it = resolve_errors.constFind(from_native_path(p)); it != resolve_errors.constEnd()) {
        throw OsError(*it, p);
    }
    return inner().resolve(p);
}

platform::path FakeFileSystem::executable_path() {
    return executable_override ? *executable_override : inner().executable_path();
}

platform::CreateResult FakeFileSystem::write_new_file(const platform::path& p, const void* data,
                                                      std::size_t n, std::error_code& ec) noexcept {
    if (auto it = write_new_errors.constFind(from_native_path(p));
        it != write_new_errors.constEnd()) {
        // Nothing has reached the disk at this point, so an injected failure leaves no partial
        // file behind.
        ec.assign(*it, std::system_category());
        return platform::CreateResult::Failed;
    }
    return inner().write_new_file(p, data, n, ec);
}

namespace {

// Looks `p` up in `errors`; sets `ec` and answers true when a failure is injected.
bool injected(const QHash<QString, int>& errors, const platform::path& p, std::error_code& ec) {
    if (auto it = errors.constFind(from_native_path(p)); it != errors.constEnd()) {
        ec.assign(*it, std::system_category());
        return true;
    }
    return false;
}

// Wraps a real append file so that a write can fail after the opening succeeded. The check is made
// on each write, before any byte is passed on; the other calls go straight through.
class FakeAppendFile final : public platform::AppendFile {
public:
    FakeAppendFile(std::unique_ptr<platform::AppendFile> real, const QHash<QString, int>& errors,
                   platform::path p)
        : real_(std::move(real)), errors_(errors), path_(std::move(p)) {}
    void write(std::string_view bytes) override {
        std::error_code ec;
        if (injected(errors_, path_, ec)) {
            throw OsError(ec, path_);
        }
        real_->write(bytes);
    }
    void take_back_last_write() override { real_->take_back_last_write(); }
    void close() override { real_->close(); }

private:
    std::unique_ptr<platform::AppendFile> real_;
    // A reference to the fake's own table, so an entry added or removed after opening takes effect
    // at the next write. The FakeFileSystem must therefore outlive the file.
    const QHash<QString, int>& errors_;
    platform::path path_;
};

} // namespace

bool FakeFileSystem::create_directories(const platform::path& dir, std::error_code& ec) noexcept {
    if (injected(mkdir_errors, dir, ec)) {
        return false;
    }
    return inner().create_directories(dir, ec);
}

bool FakeFileSystem::remove_file(const platform::path& p, std::error_code& ec) noexcept {
    if (injected(remove_errors, p, ec)) {
        return false;
    }
    return inner().remove_file(p, ec);
}

bool FakeFileSystem::remove_directory(const platform::path& p, std::error_code& ec) noexcept {
    if (injected(rmdir_errors, p, ec)) {
        return false;
    }
    return inner().remove_directory(p, ec);
}

std::unique_ptr<platform::AppendFile> FakeFileSystem::open_append(const platform::path& p,
                                                                  bool exclusive) {
    std::error_code ec;
    if (injected(open_append_errors, p, ec)) {
        throw OsError(ec, p);
    }
    // The wrapper gets append_write_errors, a different table from the one checked above, so a
    // test chooses whether the opening or a later write fails.
    return std::make_unique<FakeAppendFile>(inner().open_append(p, exclusive), append_write_errors,
                                            p);
}

namespace {
QString key_of(const platform::FolderHandle& dir, const platform::path& name) {
    return from_native_path(dir.shown_path() / name);
}
} // namespace

platform::FolderHandle FakeFileSystem::open_folder_at(const platform::FolderHandle& parent,
                                                      const platform::path& relative,
                                                      std::error_code& ec) noexcept {
    const QString key = key_of(parent, relative);
    // The unreadable folder itself can still be opened, because only paths strictly below it are
    // refused, each with an empty handle and EACCES.
    if (unreadable_folder_on.load() && below(key, unreadable_folder)) {
        ec.assign(EACCES, std::system_category());
        return {};
    }
    return inner().open_folder_at(parent, relative, ec);
}

bool FakeFileSystem::folder_status(const platform::FolderHandle& dir, platform::Status& out,
                                   std::error_code& ec) noexcept {
    const QString key = from_native_path(dir.shown_path());
    // Skips before_status: the question is not counted, and neither status_errors nor the
    // unreadable folder affects it. The marks and the device are still applied.
    return adjust_status(key, inner().folder_status(dir, out, ec), out, ec);
}

bool FakeFileSystem::status_at(const platform::FolderHandle& dir, const platform::path& name,
                               platform::Status& out, std::error_code& ec) noexcept {
    const QString key = key_of(dir, name);
    // Uses the same key form as a status by full path, so one entry in status_errors fails both
    // ways of asking, and both add to the same counters.
    if (!before_status(key, ec)) {
        return false;
    }
    return adjust_status(key, inner().status_at(dir, name, out, ec), out, ec);
}

bool FakeFileSystem::make_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                                    std::error_code& ec) noexcept {
    if (injected(mkdir_errors, dir.shown_path() / name, ec)) {
        return false;
    }
    return inner().make_folder_at(dir, name, ec);
}

bool FakeFileSystem::rename_at(const platform::FolderHandle& from_dir,
                               const platform::path& from_name,
                               const platform::FolderHandle& to_dir, const platform::path& to_name,
                               std::error_code& ec) noexcept {
    // Failed attempts are included in the count. The error is looked up by source, so an entry for
    // the target path has no effect.
    ++rename_calls;
    if (injected(rename_errors, from_dir.shown_path() / from_name, ec)) {
        return false;
    }
    return inner().rename_at(from_dir, from_name, to_dir, to_name, ec);
}

bool FakeFileSystem::remove_file_at(const platform::FolderHandle& dir, const platform::path& name,
                                    std::error_code& ec) noexcept {
    if (injected(remove_errors, dir.shown_path() / name, ec)) {
        return false;
    }
    return inner().remove_file_at(dir, name, ec);
}

bool FakeFileSystem::remove_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                                      std::error_code& ec,
                                      const platform::LastCheck& may_go) noexcept {
    // On an injected failure `may_go` is not passed on, so it is not asked.
    if (injected(rmdir_errors, dir.shown_path() / name, ec)) {
        return false;
    }
    return inner().remove_folder_at(dir, name, ec, may_go);
}

std::vector<platform::DirEntry> FakeFileSystem::list_folder(const platform::FolderHandle& dir) {
    const QString key = from_native_path(dir.shown_path());
    if (auto it = list_errors.constFind(key); it != list_errors.constEnd()) {
        throw OsError(*it, dir.shown_path());
    }
    auto entries = inner().list_folder(dir);
    // The same order and marks as in list(), but the entries are returned directly because there
    // are no listing options to apply.
    arrange(key, entries);
    return entries;
}

platform::CreateResult FakeFileSystem::write_new_file_at(const platform::FolderHandle& dir,
                                                         const platform::path& name,
                                                         const void* data, std::size_t n,
                                                         std::error_code& ec) noexcept {
    if (injected(write_new_errors, dir.shown_path() / name, ec)) {
        return platform::CreateResult::Failed;
    }
    return inner().write_new_file_at(dir, name, data, n, ec);
}

platform::WrittenCopy FakeFileSystem::copy_file_at(const platform::FolderHandle& from_dir,
                                                   const platform::path& from_name,
                                                   const platform::FolderHandle& to_dir,
                                                   const platform::path& temp_name,
                                                   std::error_code& ec,
                                                   const platform::StopTest& should_stop) noexcept {
    ++copy_calls;
    // The destination is tested first: when the target lies below the unreadable folder, EACCES
    // wins over an entry in copy_errors for the source.
    if (unreadable_folder_on.load() && below(key_of(to_dir, temp_name), unreadable_folder)) {
        ec.assign(EACCES, std::system_category());
        return {};
    }
    if (injected(copy_errors, from_dir.shown_path() / from_name, ec)) {
        return {};
    }
    return inner().copy_file_at(from_dir, from_name, to_dir, temp_name, ec, should_stop);
}

bool FakeFileSystem::remove_unfinished_copy_at(const platform::FolderHandle& dir,
                                               const platform::path& name,
                                               std::error_code& ec) noexcept {
    // Shares remove_errors with the other file removals, here keyed by the path of the unfinished
    // copy.
    if (injected(remove_errors, dir.shown_path() / name, ec)) {
        return false;
    }
    return inner().remove_unfinished_copy_at(dir, name, ec);
}

// The connections are direct, so each event is appended at once on the thread that emits it, and
// the list keeps the order of emission. No lock guards the list: read it after the thread has
// ended. The lambdas hold `this`, so the log must stay where it is and outlive the last signal.
SignalLog::SignalLog(BaseWorker* w) {
    QObject::connect(
        w, &BaseWorker::progress, w,
        [this](int p) {
            events.append(Event{QStringLiteral("progress"), QVariant(p)});
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &BaseWorker::status, w,
        [this](const QString& t) {
            events.append(Event{QStringLiteral("status"), QVariant(t)});
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &BaseWorker::live_status, w,
        [this](const QString& t) {
            events.append(Event{QStringLiteral("live_status"), QVariant(t)});
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &BaseWorker::job_finished, w,
        [this](const QVariant& v) {
            // Recorded as "finished", not under the signal's own name; result() looks for that
            // text.
            events.append(Event{QStringLiteral("finished"), QVariant(v)});
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &BaseWorker::cancelled, w,
        [this](const QVariant& report) {
            events.append(Event{QStringLiteral("cancelled"), report});
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &BaseWorker::error, w,
        [this](const QString& t) {
            events.append(Event{QStringLiteral("error"), QVariant(t)});
        },
        Qt::DirectConnection);
}

QStringList SignalLog::names() const {
    QStringList out;
    for (const auto& e : events) {
        // Leaves out the two frequent signals, so that a test can compare the rest as an exact
        // sequence.
        if (e.name != u"live_status" && e.name != u"progress") {
            out << e.name;
        }
    }
    return out;
}

QStringList SignalLog::texts(const QString& signal) const {
    QStringList out;
    for (const auto& e : events) {
        if (e.name == signal) {
            out << e.value.toString();
        }
    }
    return out;
}

QList<int> SignalLog::percents() const {
    QList<int> out;
    for (const auto& e : events) {
        if (e.name == u"progress") {
            out << e.value.toInt();
        }
    }
    return out;
}

QVariant SignalLog::result() const {
    for (const auto& e : events) {
        if (e.name == u"finished") {
            return e.value;
        }
    }
    return {};
}

QVariant SignalLog::cancel_report() const {
    for (const auto& e : events) {
        if (e.name == u"cancelled") {
            return e.value;
        }
    }
    return {};
}

// Percents 10 40 100 with boundaries 40 100 give an empty text. 10 40 40 gives "the percent went
// back in 10 40 40", since a repeated value counts as going back.
QString rising_through(const QList<int>& percents, const QList<int>& boundaries,
                       std::optional<int> below) {
    QStringList shown;
    for (int p : percents) {
        shown << QString::number(p);
    }
    const QString seen = QStringLiteral(" in ") + shown.join(u' ');
    for (qsizetype i = 1; i < percents.size(); ++i) {
        if (percents[i] <= percents[i - 1]) {
            return QStringLiteral("the percent went back") + seen;
        }
    }
    for (int b : boundaries) {
        if (!percents.contains(b)) {
            return QStringLiteral("no %1").arg(b) + seen;
        }
    }
    if (below) {
        // The list is known to rise strictly by now, so its last value is the largest and checking
        // that one is enough. No percents at all also passes for staying under the limit.
        if (!percents.isEmpty() && percents.last() >= *below) {
            return QStringLiteral("reached %1").arg(*below) + seen;
        }
    } else if (!boundaries.isEmpty() &&
               (percents.isEmpty() || percents.last() != boundaries.last())) {
        return QStringLiteral("did not end at %1").arg(boundaries.last()) + seen;
    }
    return {};
}

namespace {

// The end of a worker's thread, told through an atomic as well: QThread::wait()
// orders the thread's work before its return through Qt's own lock, which a
// ThreadSanitizer build cannot see (Qt is not built with it), so what the test
// then reads of what the thread wrote would show as a race.
class ThreadEnd {
public:
    // Must be made before the worker starts, or the end could come before the connection. `ended_`
    // is declared ahead of `connection_` because the lambda copies it; that copy keeps the flag
    // alive for as long as the connection needs it.
    explicit ThreadEnd(BaseWorker* worker)
        : ended_(std::make_shared<std::atomic<bool>>(false)),
          connection_(QObject::connect(
              worker, &QThread::finished, worker,
              [ended = ended_] { ended->store(true, std::memory_order_release); },
              Qt::DirectConnection)) {}
    ~ThreadEnd() { QObject::disconnect(connection_); }
    // After wait() has returned.
    void seen() const { (void)ended_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> ended_;
    QMetaObject::Connection connection_;
};

} // namespace

void run_to_end(BaseWorker* worker) {
    const ThreadEnd end(worker);
    worker->start();
    worker->wait();
    end.seen();
    // Signals queued to objects of the calling thread are still waiting, as no event loop ran
    // during wait(); this delivers them before the test looks at the outcome.
    QCoreApplication::sendPostedEvents();
}

BindMount::BindMount(const QString& folder, const QString& at) : at_(at) {
    const QByteArray from = QFile::encodeName(folder);
    const QByteArray to = QFile::encodeName(at);
    // A bind mount takes no file system type and no options, hence the two null arguments.
    if (::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) == 0) {
        mounted_ = true;
    } else {
        why_ = QStringLiteral("mount --bind %1 %2: %3")
                   .arg(folder, at, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

BindMount::~BindMount() {
    // A detached unmount succeeds even while something below is still open, where a plain one
    // would answer EBUSY and leave the mount in the test's folder.
    if (mounted_) {
        ::umount2(QFile::encodeName(at_).constData(), MNT_DETACH);
    }
}

FileSystemMount::FileSystemMount(const QString& type, const QString& options, const QString& at)
    : at_(at) {
    const QByteArray kind = QFile::encodeName(type);
    const QByteArray to = QFile::encodeName(at);
    const QByteArray data = QFile::encodeName(options);
    // The type also stands in as the source, because file systems such as tmpfs have no device to
    // name. Empty options are passed as null.
    if (::mount(kind.constData(), to.constData(), kind.constData(), 0,
                data.isEmpty() ? nullptr : data.constData()) == 0) {
        mounted_ = true;
    } else {
        why_ = QStringLiteral("mount -t %1 -o %2 %3: %4")
                   .arg(type, options, at, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

FileSystemMount::~FileSystemMount() {
    if (mounted_) {
        ::umount2(QFile::encodeName(at_).constData(), MNT_DETACH);
    }
}

QStringList files_below(const QString& root) {
    QStringList out;
    const QDir base(root);
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                               QDir::Hidden | QDir::System,
                                                           QDir::Name)) {
            // isDir follows links, so the link test is needed to keep the walk out of linked
            // folders, which could lead in a circle. Empty folders leave no line in the result.
            if (fi.isDir() && !fi.isSymLink()) {
                walk(fi.filePath());
            } else {
                out << base.relativeFilePath(fi.filePath());
            }
        }
    };
    walk(root);
    return out;
}

bool finishes_within(const Deadline& deadline, const std::function<void()>& job) {
    std::exception_ptr failure;
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&] {
        try {
            job();
        } catch (...) {
            // An exception that left the thread function would end the process, so it is kept for
            // the caller. The promise is fulfilled either way, or the wait below would not end.
            failure = std::current_exception();
        }
        done.set_value();
    });
    bool in_time = ended.wait_for(deadline.limit) == std::future_status::ready;
    // Entered only after the limit has passed. `release` is called about every 20 ms rather than
    // once, since a freed job may block again; without a `release` this just waits for the job.
    // `in_time` stays false however soon the job ends after that.
    while (!in_time && ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (deadline.release) {
            deadline.release();
        }
    }
    // The thread must be joined before anything is rethrown: destroying a joinable std::thread
    // terminates the process. The join also makes `failure` readable here.
    runner.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return in_time;
}

bool run_to_end_within(BaseWorker* worker, const Deadline& deadline) {
    const ThreadEnd end(worker);
    worker->start();
    const bool in_time = worker->wait(QDeadlineTimer(deadline.limit));
    // For a worker that ended in time this wait returns true at once and the loop is skipped.
    // Otherwise it frees the worker every 20 ms until the thread is gone, so the worker can be
    // destroyed afterwards.
    while (!worker->wait(QDeadlineTimer(20))) {
        if (deadline.release) {
            deadline.release();
        }
    }
    end.seen();
    QCoreApplication::sendPostedEvents();
    return in_time;
}

void release_fifo(const QString& fifo) {
    // With O_NONBLOCK, opening for writing fails at once when nobody has the pipe open for
    // reading, so calling this too early or repeatedly does not block.
    const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
}

bool make_fifo(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    // mkfifo does not replace anything: a path that already exists makes this false.
    return ::mkfifo(path.toUtf8().constData(), 0600) == 0;
}

} // namespace mervak::test
